#include "http/http_url.h"

#include <curl/curl.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace sarvel::http {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
bool is_slash(char c) { return c == '/' || c == '\\'; }

unsigned hex_value(char c) {
  if (is_digit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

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
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_encoding(byte, set)) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<long> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// ---------------------------------------------------------------- hosts

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// UTS #46 label separators besides '.': U+3002, U+FF0E and U+FF61.
std::size_t separator_length(std::string_view text, std::size_t pos) {
  if (text[pos] == '.') return 1;
  const std::string_view rest = text.substr(pos);
  if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") || rest.starts_with("\xEF\xBD\xA1")) {
    return 3;
  }
  return 0;
}

// Domain to ASCII: ASCII labels are lower-cased (and "xn--" labels taken as
// they are); every other label goes through libidn2's UTS #46 mapping and
// Punycode. Fails when libidn2 refuses a label or nothing is left.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos <= domain.size();) {
    const std::size_t separator = pos == domain.size() ? 1 : separator_length(domain, pos);
    if (separator == 0) {
      ++pos;
      continue;
    }
    const std::string_view label = domain.substr(start, pos - start);
    if (is_ascii(label)) {
      out += lower_ascii(label);
    } else {
      char* ascii = nullptr;
      const std::string copy(label);
      const int rc = idn2_to_ascii_8z(copy.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
      if (rc != IDN2_OK) return fail(Error(std::string("IDNA refuses the host: ") + idn2_strerror(rc)));
      out += lower_ascii(ascii);
      idn2_free(ascii);
    }
    if (pos < domain.size()) out.push_back('.');
    pos += separator;
    start = pos;
  }
  if (out.empty()) return fail(Error("the host is empty"));
  return out;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x").
// Values above 2^32 are clamped, which every caller treats as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kClamp = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : text) {
    const bool valid = radix == 16 ? is_hex_digit(c) : radix == 8 ? (c >= '0' && c <= '7') : is_digit(c);
    if (!valid) return std::nullopt;
    value = std::min(value * radix + hex_value(c), kClamp);
  }
  return value;
}

// Whether the last label is a number, which makes the host an IPv4 address
// (or no host at all).
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_digit(c);
  return digits || parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(Error("the IPv4 address has too many parts"));
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return fail(Error("the IPv4 address has a bad part"));
    numbers.push_back(*number);
  }
  std::uint64_t address = numbers.back();
  if (address >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return fail(Error("the IPv4 address is out of range"));
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(Error("the IPv4 address is out of range"));
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The text between the brackets: eight 16-bit pieces, "::" once for a run of
// zeros, optionally ending in a dotted IPv4 address.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < input.size() && is_hex_digit(at(p))) {
      value = value * 0x10 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0 || piece > 6) return std::nullopt;
      p -= length;
      int numbers_seen = 0;
      while (p < input.size()) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_digit(at(p))) return std::nullopt;
        int part = -1;
        while (is_digit(at(p))) {
          const int digit = at(p) - '0';
          if (part == 0) return std::nullopt;  // no leading zeros
          part = part < 0 ? digit : part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p == input.size()) return std::nullopt;
    } else if (p < input.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hex pieces with the first longest run of two or more zero
// pieces written as "::".
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    for (unsigned value = address[i]; piece.empty() || value != 0; value >>= 4) {
      piece.insert(piece.begin(), kHex[value & 0xF]);
    }
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

Result<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail(Error("the IPv6 address is not closed"));
    auto address = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!address) return fail(Error("the IPv6 address is malformed"));
    return serialise_ipv6(*address);
  }
  const std::string domain = percent_decode(input);
  // The mapping leaves ASCII as it is, so a forbidden ASCII byte (NUL
  // included, which libidn2 could not even see) fails here already.
  for (char c : domain) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return fail(Error("the host holds a forbidden character"));
    }
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return fail(Error("the host holds a forbidden character"));
    }
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------- URLs

struct Url {
  std::string scheme;
  bool special = true;  // false: `opaque` holds everything after "scheme:"
  std::string opaque;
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
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t end = 1;
  while (end < input.size() && (is_alpha(input[end]) || is_digit(input[end]) || input[end] == '+' ||
                                input[end] == '-' || input[end] == '.')) {
    ++end;
  }
  if (end == input.size() || input[end] != ':') return std::nullopt;
  return std::pair{lower_ascii(input.substr(0, end)), end + 1};
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || (segment.size() == 3 && lower_ascii(segment) == "%2e");
}

bool is_double_dot(std::string_view segment) {
  if (segment.size() < 2 || segment.size() > 6) return false;
  const std::string lowered = lower_ascii(segment);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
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

// Reads "[user[:password]@]host[:port]" followed by path, query and
// fragment; `rest` starts after the slashes.
Result<Url> read_authority(std::string scheme, std::string_view rest) {
  Url url;
  url.scheme = std::move(scheme);
  const std::size_t end = std::min(rest.find_first_of("/\\?#"), rest.size());
  std::string_view authority = rest.substr(0, end);
  rest = rest.substr(end);

  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    append_encoded(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
    authority = authority.substr(at + 1);
  }

  std::string_view host = authority;
  bool inside_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inside_brackets = true;
    if (authority[i] == ']') inside_brackets = false;
    if (authority[i] != ':' || inside_brackets) continue;
    host = authority.substr(0, i);
    const std::string_view digits = authority.substr(i + 1);
    long port = 0;
    for (char c : digits) {
      if (!is_digit(c)) return fail(Error("the port is not a number"));
      port = port * 10 + (c - '0');
      if (port > 65535) return fail(Error("the port is out of range"));
    }
    if (!digits.empty() && port != default_port(url.scheme)) url.port = port;
    break;
  }
  if (host.empty()) return fail(Error("the URL has no host"));
  auto parsed_host = parse_host(host);
  if (!parsed_host) return fail(std::move(parsed_host).error());
  url.host = std::move(*parsed_host);
  read_absolute_path(rest, url);
  return url;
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

}  // namespace sarvel::http
