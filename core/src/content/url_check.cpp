/*
 * Decides whether a string would parse as an absolute URL, following the URL standard's parser but
 * keeping only success or failure. parses_as_absolute_url trims the input, reads the scheme and
 * chooses a route: file URLs check their host unless it is empty or a drive letter, special
 * schemes skip leading slashes and go through authority_parses, other schemes do so only after
 * "//", and everything else succeeds as a path. authority_parses drops the userinfo, splits off
 * the port and calls host_parses, which sends bracketed hosts to ipv6_parses, checks non-special
 * hosts for forbidden code points only, and percent-decodes special hosts before domain_to_ascii
 * and the IPv4 check. The functions share no state.
 */
#include "content/url_check.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace sarvel::url {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only called after an is_ascii_hex_digit check; any other character falls through to the
// upper-case branch and yields a meaningless value.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The "xn" is matched in either case, the two dashes literally; a bare "xn--" passes here and
// leaves an empty remainder, which punycode_label_is_valid rejects.
bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_forbidden_host_code_point(char32_t cp) {
  switch (cp) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A "%" can reach this check because percent_decode keeps a "%" that is not followed by two hex
// digits.
bool is_forbidden_domain_code_point(char32_t cp) {
  return is_forbidden_host_code_point(cp) || cp <= 0x1F || cp == '%' || cp == 0x7F;
}

// Non-ASCII code points that UTS #46 disallows, or maps onto a forbidden
// domain code point. A subset: see the header.
bool is_rejected_non_ascii(char32_t cp) {
  if (cp == 0xFFFD) return true;                       // invalid UTF-8, or the literal mark
  if (cp >= 0x80 && cp <= 0x9F) return true;           // C1 controls
  if (cp >= 0xFF01 && cp <= 0xFF5E) {                  // fullwidth ASCII forms
    // The fullwidth block sits 0xFEE0 above printable ASCII, so for example U+FF0F minus 0xFEE0 is
    // 0x2F, "/", and is rejected.
    return is_forbidden_domain_code_point(cp - 0xFEE0);
  }
  if (cp == 0xFE64 || cp == 0xFE65) return true;       // small < and >
  if (utf8::is_white_space(cp)) return true;           // map to space, or are disallowed
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;       // private use
  if (cp >= 0xF0000) return true;                      // supplementary private use planes
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;       // noncharacters
  if ((cp & 0xFFFE) == 0xFFFE) return true;            // U+xxFFFE and U+xxFFFF
  return false;
}

// Code points that UTS #46 maps to nothing (soft hyphen, zero-width space,
// variation selectors and the like).
bool is_ignored(char32_t cp) {
  // Used only to decide whether anything is left of the domain; these code points never cause a
  // rejection.
  return cp == 0xAD || cp == 0x34F || (cp >= 0x180B && cp <= 0x180F) || cp == 0x200B || cp == 0x2060 ||
         cp == 0x2064 || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || (cp >= 0x1BCA0 && cp <= 0x1BCA3) ||
         (cp >= 0xE0100 && cp <= 0xE01EF);
}

// RFC 3492 decoding of the part after "xn--"; true when it decodes to a
// non-empty label that holds at least one non-ASCII code point, all of them
// acceptable.
bool punycode_label_is_valid(std::string_view encoded) {
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;
  // Letters of either case give 0 to 25, digits give 26 to 35.
  auto digit_of = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0' + 26;
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
  };
  // Example: delta 1000, points 2, not first: 500, plus 250 is 750; above 455, so delta becomes 21
  // and k 36; the result is 36 + 36*21/59 = 48.
  auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };

  if (encoded.empty()) return false;
  // Code points before the last "-" are copied as they are and only counted: "abc-xyz" starts with
  // out_len 3 and decoding at offset 4.
  std::size_t basic_end = encoded.rfind('-');
  std::uint32_t out_len = basic_end == std::string_view::npos ? 0 : static_cast<std::uint32_t>(basic_end);
  std::size_t pos = basic_end == std::string_view::npos ? 0 : basic_end + 1;
  std::uint32_t n = 0x80, i = 0, bias = 72;
  bool any_non_ascii = false;
  // Each turn reads one variable-length integer into i, which yields one inserted code point.
  while (pos < encoded.size()) {
    std::uint32_t old_i = i, w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= encoded.size()) return false;
      int digit = digit_of(encoded[pos++]);
      if (digit < 0) return false;
      // Both overflow checks turn a delta that would pass 2^31-1 into a failure instead of letting
      // it wrap.
      if (static_cast<std::uint32_t>(digit) > (kMaxInt - i) / w) return false;
      i += static_cast<std::uint32_t>(digit) * w;
      // The threshold t is k minus bias, clamped to the range 1 to 26.
      std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (static_cast<std::uint32_t>(digit) < t) break;
      if (w > kMaxInt / (kBase - t)) return false;
      w *= kBase - t;
    }
    ++out_len;
    bias = adapt(i - old_i, out_len, old_i == 0);
    if (i / out_len > kMaxInt - n) return false;
    // i counts insertion positions over out_len slots, so i / out_len advances the code point n
    // and the remainder is the position where it goes.
    n += i / out_len;
    i %= out_len;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    if (n >= 0x80) any_non_ascii = true;
    // Code points below 0x80 produced by deltas are held to the forbidden domain set as well.
    if (is_rejected_non_ascii(n) || (n < 0x80 && is_forbidden_domain_code_point(n))) return false;
    ++i;
  }
  // "abc-" decodes to out_len 3 without running the loop, so a label of basic characters alone is
  // refused.
  return out_len > 0 && any_non_ascii;
}

// Splits on ".", U+3002, U+FF0E and U+FF61 (the label separators of UTS #46).
std::vector<std::string> split_labels(std::string_view domain) {
  // Starts with one empty label: a domain without separators gives one label, and "a." gives "a"
  // and an empty one.
  std::vector<std::string> labels(1);
  std::size_t pos = 0;
  while (pos < domain.size()) {
    std::size_t start = pos;
    // decode_next moves pos past a whole UTF-8 sequence, so the appended slice keeps multi-byte
    // characters intact.
    char32_t cp = utf8::decode_next(domain, pos);
    if (cp == '.' || cp == 0x3002 || cp == 0xFF0E || cp == 0xFF61) {
      labels.emplace_back();
    } else {
      labels.back().append(domain.substr(start, pos - start));
    }
  }
  return labels;
}

// Domain to ASCII (not strict), reduced to its outcome. `domain` is valid
// UTF-8. Returns the lower-cased ASCII domain when it is ASCII, else the
// domain unchanged.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const std::vector<std::string> labels = split_labels(domain);
  // A separator is mapped to ".", which is never ignored, so two or more labels always leave
  // something.
  bool anything_left = labels.size() > 1;  // a dot survives the mapping
  for (const std::string& label : labels) {
    if (starts_with_xn(label)) {
      for (char c : label) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      }
      if (!punycode_label_is_valid(std::string_view(label).substr(4))) return std::nullopt;
      anything_left = true;
      continue;
    }
    std::size_t pos = 0;
    while (pos < label.size()) {
      char32_t cp = utf8::decode_next(label, pos);
      // ASCII code points are not judged here; host_parses checks the returned domain for
      // forbidden domain code points.
      if (cp >= 0x80 && is_rejected_non_ascii(cp)) return std::nullopt;
      anything_left = anything_left || !is_ignored(cp);
    }
  }
  if (!anything_left) return std::nullopt;
  // A non-ASCII domain is returned as it is; its multi-byte UTF-8 bytes are all 0x80 or more and
  // never match a forbidden code point.
  return ascii ? ascii_lowercase(domain) : domain;
}

// The IPv4 number parser: nullopt on failure; values above 2^32 are capped
// at 2^32 + 1, which every caller treats as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A prefix with nothing after it is zero: "0x" gives 0; a lone "0" is decimal because the prefix
  // tests need two characters.
  if (input.empty()) return 0;
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Saturating keeps long digit strings from overflowing, and the cap stays above every limit
    // ipv4_parses compares against.
    if (value > kCap) value = kCap;
  }
  return value;
}

// Always returns at least one part: "" gives one empty part, "a..b" gives "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Only a single trailing dot is dropped; "example.09" counts through the all-digits test,
// "example.0x" through the parser, which reads it as 0.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

bool ipv4_parses(std::string_view domain) {
  auto parts = split_dots(domain);
  // An empty part anywhere else fails, since parse_ipv4_number refuses an empty string.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return false;
    numbers.push_back(*number);
  }
  for (std::size_t k = 0; k + 1 < numbers.size(); ++k) {
    if (numbers[k] > 255) return false;
  }
  // The last number fills the bytes the others left: with three numbers the limit is 1 << 16, so
  // "1.2.65535" passes and "1.2.65536" fails.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  return numbers.back() < limit;
}

bool ipv6_parses(std::string_view input) {
  std::array<std::uint32_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t k) -> int { return k < input.size() ? static_cast<unsigned char>(input[k]) : -1; };

  // compress records the piece index at which a "::" stands; the piece values themselves only need
  // to be counted.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    // A ":" at the start of a piece is the second colon of "::"; a second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    // At most four hex digits are read; a fifth is then neither ".", ":" nor the end and fails
    // below.
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // An embedded IPv4 address rewinds to the start of its piece and needs two pieces free, so it
    // may start at piece 6 at the latest.
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return false;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            address[static_cast<std::size_t>(piece)] * 0x100 + static_cast<std::uint32_t>(ipv4_piece);
        ++numbers_seen;
        // Every two IPv4 numbers fill one 16-bit piece, so four numbers advance piece by two.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1:", fails.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[static_cast<std::size_t>(piece)] = value;
    ++piece;
  }
  // Without "::" exactly eight pieces are needed; "1::" succeeds through compress.
  return compress != -1 || piece == 8;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t k = 0; k < input.size(); ++k) {
    if (input[k] == '%' && k + 2 < input.size() && is_ascii_hex_digit(input[k + 1]) &&
        is_ascii_hex_digit(input[k + 2])) {
      // The decoded bytes need not be valid UTF-8; host_parses decodes them lossily, and the
      // replacement mark is then rejected by is_rejected_non_ascii.
      out.push_back(static_cast<char>(hex_value(input[k + 1]) * 16 + hex_value(input[k + 2])));
      k += 2;
    } else {
      out.push_back(input[k]);
    }
  }
  return out;
}

// The host parser, reduced to its outcome.
bool host_parses(std::string_view input, bool special) {
  // A bracketed host is taken as IPv6 whether or not the scheme is special.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    return ipv6_parses(input.substr(1, input.size() - 2));
  }
  // An opaque host is only checked for forbidden host code points; bytes of 0x80 and more convert
  // to values above the set and pass.
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  std::string domain = utf8::decode_lossy(percent_decode(input));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return false;
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return false;
  }
  if (ends_in_a_number(*ascii_domain)) return ipv4_parses(*ascii_domain);
  return true;
}

// An empty port passes; the check after each digit stops at once, so "65536" fails on its last
// digit.
bool port_parses(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

// The authority and host states: `authority` runs up to the first character
// that ends it.
bool authority_parses(std::string_view authority, bool special) {
  // The last "@" ends the userinfo: "a@b@host" leaves "host".
  std::size_t at_sign = authority.rfind('@');
  std::string_view host_port = authority;
  if (at_sign != std::string_view::npos) {
    host_port = authority.substr(at_sign + 1);
    if (host_port.empty()) return false;
  }
  bool inside_brackets = false;
  for (std::size_t k = 0; k < host_port.size(); ++k) {
    char c = host_port[k];
    // Colons inside an IPv6 literal are skipped, and the first one outside splits host from port;
    // an empty host before it fails.
    if (c == ':' && !inside_brackets) {
      if (k == 0) return false;
      if (!host_parses(host_port.substr(0, k), special)) return false;
      return port_parses(host_port.substr(k + 1));
    }
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
  }
  // Only special schemes require a host; a non-special authority may be empty.
  if (special && host_port.empty()) return false;
  return host_parses(host_port, special);
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// A backslash ends the authority only for special schemes.
std::string_view take_authority(std::string_view rest, bool special) {
  std::size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

}  // namespace

bool parses_as_absolute_url(std::string_view raw) {
  // Spaces and C0 controls are trimmed at both ends; tabs and newlines are then removed
  // everywhere.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  input.reserve(end - begin);
  for (char c : raw.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  if (input.empty() || !is_ascii_alpha(input[0])) return false;
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  // Without a colon after a valid scheme the string is relative and does not count.
  if (colon == input.size() || input[colon] != ':') return false;
  std::string scheme = ascii_lowercase(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };

  if (scheme == "file") {
    // Fewer than two slashes make the rest a file path, which always parses.
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) return true;  // a path
    std::string_view host = take_authority(rest.substr(2), true);
    bool drive_letter = host.size() == 2 && is_ascii_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
    // A host like "C:" or "c|" is a drive letter and read as a path, not a host.
    if (host.empty() || drive_letter) return true;
    return host_parses(host, true);
  }
  if (is_special_scheme(scheme)) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    return authority_parses(take_authority(rest, true), true);
  }
  // A non-special scheme enters the authority only after exactly two forward slashes.
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    return authority_parses(take_authority(rest.substr(2), false), false);
  }
  return true;  // a path or an opaque path, which never fail
}

}  // namespace sarvel::url
