// Request URLs as the HTTP client holds them. A URL is read the way browsers
// read it (the WHATWG URL Standard's parser) and held in that standard's
// serialised form: lower-case scheme, the host lower-cased and in Punycode
// (IDNA, UTS #46 non-transitional), IPv4 and IPv6 addresses in their
// canonical spelling, no default port, "." and ".." segments resolved, a path
// of at least "/", and the bytes that may not stand raw in user info, path,
// query or fragment percent-encoded. That form is what goes on the wire and
// what error texts show.
//
// Deviations, all in what fails: the IDNA step is libidn2's (IDNA2008 with
// the UTS #46 mapping), which refuses some names the standard accepts
// (symbols such as emoji, non-ASCII labels that begin or end with a hyphen
// or carry "--" in the third and fourth place, labels over 63 bytes), and
// "xn--" labels are passed on without being decoded. Bytes that are not
// UTF-8 are percent-encoded one by one (the standard would put U+FFFD in
// their place). URLs of schemes other than http, https, ws, wss and ftp are
// held nearly as written (scheme lower-cased, controls and non-ASCII bytes
// percent-encoded): they only ever appear in errors.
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
  std::string text;    // the serialised form, as used on the wire and in errors
  std::string scheme;  // "http" or "https"
  std::string host;    // as in `text` (IPv6 in brackets); never empty
  long port = 0;       // explicit or the scheme's default
};

// Parses `text` as an absolute http or https URL. Surrounding C0 controls and
// spaces are dropped and tabs and line breaks inside removed first, as
// browsers do. Fails with a Builder error: without a URL when the text does
// not parse at all (no scheme, no host, a bad host or port, a name that IDNA
// refuses), with the serialised form when it parses but its scheme is not
// http or https or curl cannot take it.
Result<HttpUrl, HttpError> parse_request_url(std::string_view text);

// Resolves `reference` (a Location header value: absolute, or relative to
// `base`, which must be an http or https URL) into the serialised form of
// any scheme. Empty when it does not parse. An empty reference resolves to
// `base` without its fragment.
std::optional<std::string> resolve_reference(const std::string& base, std::string_view reference);

}  // namespace sarvel::http
