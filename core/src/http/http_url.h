// Request URLs as the HTTP client holds them: parsed, checked and written in
// one normal form (lower-case scheme and host, no default port, a path of at
// least "/", spaces and non-ASCII bytes of path, query and fragment
// percent-encoded).
//
// Pure functions on values; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "http/http_client.h"

namespace sarvel::http {

struct HttpUrl {
  std::string text;    // the normal form, as used on the wire and in errors
  std::string scheme;  // "http" or "https"
  std::string host;    // never empty
  long port = 0;       // explicit or the scheme's default
};

// Parses `text` as an absolute http or https URL. Surrounding spaces and
// control characters are dropped and tabs and line breaks inside removed
// first. Fails with a Builder error: without a URL when the text does not
// parse at all, with the normal form when it parses but its scheme is not
// http or https or it names no host.
Result<HttpUrl, HttpError> parse_request_url(std::string_view text);

// Resolves `reference` (a Location header value: absolute, or relative to
// `base`) into the normal form of any scheme. Empty when it does not parse.
std::optional<std::string> resolve_reference(const std::string& base, std::string_view reference);

}  // namespace sarvel::http
