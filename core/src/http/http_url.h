// URLs as browsers read them (the WHATWG URL Standard's parser): the request
// URLs of the HTTP client, the redirect targets it resolves, and the check
// made before a page is fetched.
//
// A request URL is held in the standard's serialised form: lower-case
// scheme, the host lower-cased and in Punycode (see http/url_host.h), IPv4
// and IPv6 addresses in their canonical spelling, no default port, "." and
// ".." segments resolved, a path of at least "/", and the bytes that may not
// stand raw in user info, path, query or fragment percent-encoded. That form
// is what goes on the wire and what error texts show.
//
// Deviations, in the serialised form only: bytes that are not UTF-8 are
// percent-encoded one by one (the standard would put U+FFFD in their place),
// and URLs of schemes other than http, https, ws, wss and ftp are held nearly
// as written (scheme lower-cased, controls and non-ASCII bytes
// percent-encoded): they only ever appear in errors. Whether such a URL
// parses at all (`parses_as_absolute_url`) is judged as the standard judges
// it, host and port included.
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
// not parse at all (no scheme; for a special scheme no host, a bad host or
// port, a name that IDNA refuses), with the held form when the scheme is
// another one (whether or not the standard accepts the rest) or curl cannot
// take the URL.
Result<HttpUrl, HttpError> parse_request_url(std::string_view text);

// Resolves `reference` (a Location header value: absolute, or relative to
// `base`, which must be an http or https URL) into the serialised form of
// any scheme. Empty when it does not parse. An empty reference resolves to
// `base` without its fragment.
std::optional<std::string> resolve_reference(const std::string& base, std::string_view reference);

// True when `text` parses as an absolute URL of any scheme: "ftp://host/" and
// "mailto:a@b" do, "example.com/path" (no scheme) and "http://a b/" do not.
// The check made before a page is fetched; nothing is kept of the parse.
bool parses_as_absolute_url(std::string_view text);

}  // namespace sarvel::http
