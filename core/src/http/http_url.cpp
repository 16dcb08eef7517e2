#include "http/http_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "http/url_host.h"
#include "text/ascii.h"

namespace sarvel::http {
namespace {

bool is_slash(char c) { return c == '/' || c == '\\'; }

// The sets of bytes that are percent-encoded in each part of a URL. Every
// set holds the C0 controls and everything above '~' (DEL and non-ASCII).
enum class EncodeSet { Control, Fragment, Query, Path, Userinfo };

bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto in = [c](std::string_view bytes) { return bytes.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::Control: return false;
    case EncodeSet::Fragment: return in(" \"<>`");
    case EncodeSet::Query: return in(" \"#<>'");
    case EncodeSet::Path: return in(" \"#<>?`{}");
    case EncodeSet::Userinfo: return in(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_encoding(byte, set)) {
      out.push_back('%');
      out.push_back(ascii::kUpperHexDigits[byte >> 4]);
      out.push_back(ascii::kUpperHexDigits[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
}

std::optional<long> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

struct Url {
  std::string scheme;
  bool special = true;  // false: `opaque` holds everything after "scheme:"
  std::string opaque;
  // False for a URL of another scheme that the standard would refuse (a bad
  // host or port). It is kept all the same, for the errors that quote it.
  bool well_formed = true;
  std::string username;  // percent-encoded, like the password
  std::string password;
  std::string host;
  std::optional<long> port;  // absent when not given or the scheme's default
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::string serialise(const Url& url) {
  std::string out = url.scheme + ":";
  if (!url.special) return out + url.opaque;
  out += "//";
  if (!url.username.empty() || !url.password.empty()) {
    out += url.username;
    if (!url.password.empty()) out += ":" + url.password;
    out += "@";
  }
  out += url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  for (const std::string& segment : url.path) out += "/" + segment;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

// Drops surrounding C0 controls and spaces, and every tab and line break.
std::string strip(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The lower-cased scheme and where the rest begins, or nothing when the text
// does not start with one.
std::optional<std::pair<std::string, std::size_t>> read_scheme(std::string_view input) {
  if (input.empty() || !ascii::is_alpha(input[0])) return std::nullopt;
  std::size_t end = 1;
  while (end < input.size() &&
         (ascii::is_alnum(input[end]) || input[end] == '+' || input[end] == '-' || input[end] == '.')) {
    ++end;
  }
  if (end == input.size() || input[end] != ':') return std::nullopt;
  return std::pair{ascii::to_lower(input.substr(0, end)), end + 1};
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || ascii::equals_ignore_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
  return segment == ".." || ascii::equals_ignore_case(segment, ".%2e") ||
         ascii::equals_ignore_case(segment, "%2e.") || ascii::equals_ignore_case(segment, "%2e%2e");
}

// Appends the segments of `path` (slashes and backslashes both separate
// them) to `segments`, resolving "." and "..".
void append_path(std::string_view path, std::vector<std::string>& segments) {
  std::string buffer;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    const bool at_end = i == path.size();
    if (!at_end && !is_slash(path[i])) {
      append_encoded(buffer, path.substr(i, 1), EncodeSet::Path);
      continue;
    }
    if (is_double_dot(buffer)) {
      if (!segments.empty()) segments.pop_back();
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(buffer)) {
      if (at_end) segments.emplace_back();
    } else {
      segments.push_back(std::move(buffer));
    }
    buffer.clear();
  }
}

// Sets the query and the fragment from `rest` and returns the path before
// them.
std::string_view take_query_and_fragment(std::string_view rest, Url& url) {
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment.emplace();
    append_encoded(*url.fragment, rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query.emplace();
    append_encoded(*url.query, rest.substr(question + 1), EncodeSet::Query);
    rest = rest.substr(0, question);
  }
  return rest;
}

// Reads a path from the root (one leading slash is optional), then query
// and fragment.
void read_absolute_path(std::string_view rest, Url& url) {
  std::string_view path = take_query_and_fragment(rest, url);
  if (!path.empty() && is_slash(path.front())) path.remove_prefix(1);
  url.path.clear();
  append_path(path, url.path);
}

// The authority: what follows the slashes, up to the path, query or
// fragment.
std::string_view authority_of(std::string_view rest, bool special) {
  return rest.substr(0, std::min(rest.find_first_of(special ? "/\\?#" : "/?#"), rest.size()));
}

// "[user[:password]@]host[:port]", split where the standard splits it: at
// the last '@' and at the first ':' outside brackets.
struct AuthorityParts {
  std::optional<std::string_view> userinfo;
  std::string_view host;
  std::optional<std::string_view> port;  // the text after ':', maybe empty
};

AuthorityParts split_authority(std::string_view authority) {
  AuthorityParts parts;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  parts.host = authority;
  bool inside_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] != ':' || inside_brackets) continue;
    parts.host = authority.substr(0, i);
    parts.port = authority.substr(i + 1);
    break;
  }
  return parts;
}

// The port's number; none when the digits are absent or empty.
Result<std::optional<long>> parse_port(std::optional<std::string_view> digits) {
  if (!digits || digits->empty()) return std::optional<long>();
  long port = 0;
  for (char c : *digits) {
    if (!ascii::is_digit(c)) return fail(Error("the port is not a number"));
    port = port * 10 + (c - '0');
    if (port > 65535) return fail(Error("the port is out of range"));
  }
  return std::optional<long>(port);
}

// Reads the authority of a special URL followed by path, query and fragment;
// `rest` starts after the slashes.
Result<Url> read_authority(std::string scheme, std::string_view rest) {
  Url url;
  url.scheme = std::move(scheme);
  const std::string_view authority = authority_of(rest, true);
  rest = rest.substr(authority.size());

  const AuthorityParts parts = split_authority(authority);
  if (parts.userinfo) {
    const std::size_t colon = parts.userinfo->find(':');
    append_encoded(url.username, parts.userinfo->substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) {
      append_encoded(url.password, parts.userinfo->substr(colon + 1), EncodeSet::Userinfo);
    }
  }
  auto port = parse_port(parts.port);
  if (!port) return fail(std::move(port).error());
  if (*port != default_port(url.scheme)) url.port = *port;
  if (parts.host.empty()) return fail(Error("the URL has no host"));
  auto host = parse_host(parts.host, true);
  if (!host) return fail(std::move(host).error());
  url.host = std::move(*host);
  read_absolute_path(rest, url);
  return url;
}

// Whether the standard accepts what follows "file:" or another scheme's
// "scheme:": a file URL's host, and the authority after "//" of any other
// scheme. Paths, opaque paths, queries and fragments never fail.
bool other_scheme_parses(std::string_view scheme, std::string_view rest) {
  if (scheme == "file") {
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return true;
    const std::string_view host = authority_of(rest.substr(2), true);
    const bool drive_letter =
        host.size() == 2 && ascii::is_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
    return host.empty() || drive_letter || parse_host(host, true).ok();
  }
  if (!rest.starts_with("//")) return true;
  const AuthorityParts parts = split_authority(authority_of(rest.substr(2), false));
  if (parts.host.empty() && (parts.userinfo || parts.port)) return false;
  return parse_port(parts.port).ok() && parse_host(parts.host, false).ok();
}

// `input` has no scheme of its own (or the base's): it is read relative to
// the special URL `base`.
Result<Url> read_relative(std::string_view input, const Url& base) {
  if (input.size() >= 2 && is_slash(input[0]) && is_slash(input[1])) {
    while (!input.empty() && is_slash(input.front())) input.remove_prefix(1);
    return read_authority(base.scheme, input);
  }
  Url url = base;
  url.fragment.reset();
  if (input.empty() || input.starts_with('#')) {
    take_query_and_fragment(input, url);  // the base's path and query stay
  } else if (input.starts_with('?')) {
    url.query.reset();
    take_query_and_fragment(input, url);  // the base's path stays
  } else if (is_slash(input.front())) {
    url.query.reset();
    read_absolute_path(input, url);
  } else {
    url.query.reset();
    if (!url.path.empty()) url.path.pop_back();
    append_path(take_query_and_fragment(input, url), url.path);
  }
  return url;
}

// The URL parser for absolute URLs, and for references relative to a special
// base.
Result<Url> parse(std::string_view raw, const Url* base) {
  const std::string input = strip(raw);
  const auto scheme = read_scheme(input);
  if (!scheme) {
    if (base == nullptr) return fail(Error("the URL has no scheme"));
    return read_relative(input, *base);
  }
  const std::string_view rest = std::string_view(input).substr(scheme->second);
  if (!default_port(scheme->first)) {
    Url url;
    url.scheme = scheme->first;
    url.special = false;
    append_encoded(url.opaque, rest, EncodeSet::Control);
    url.well_formed = other_scheme_parses(url.scheme, rest);
    return url;
  }
  if (base != nullptr && base->scheme == scheme->first) return read_relative(rest, *base);
  std::string_view authority = rest;
  while (!authority.empty() && is_slash(authority.front())) authority.remove_prefix(1);
  return read_authority(scheme->first, authority);
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

Result<HttpUrl, HttpError> parse_request_url(std::string_view text) {
  auto url = parse(text, nullptr);
  if (!url) return HttpError(HttpErrorKind::Builder, std::nullopt, url.error().message());
  HttpUrl out;
  out.text = serialise(*url);
  out.scheme = url->scheme;
  if (out.scheme != "http" && out.scheme != "https") {
    return HttpError(HttpErrorKind::Builder, out.text, "URL scheme is not allowed");
  }
  out.host = url->host;
  out.port = url->port.value_or(*default_port(out.scheme));

  // curl reads the URL once more when the transfer starts; hosts that the
  // standard allows but curl does not (e.g. with '!' or '$') fail here.
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return HttpError(HttpErrorKind::Builder, out.text, "out of memory");
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, out.text.c_str(), 0); rc != CURLUE_OK) {
    return HttpError(HttpErrorKind::Builder, out.text, curl_url_strerror(rc));
  }
  return out;
}

std::optional<std::string> resolve_reference(const std::string& base, std::string_view reference) {
  auto parsed_base = parse(base, nullptr);
  if (!parsed_base || !parsed_base->special) return std::nullopt;
  auto url = parse(reference, &*parsed_base);
  if (!url) return std::nullopt;
  return serialise(*url);
}

bool parses_as_absolute_url(std::string_view text) {
  auto url = parse(text, nullptr);
  return url && url->well_formed;
}

}  // namespace sarvel::http
