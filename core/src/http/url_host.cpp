/*
 * Turns a URL host into its serialised form. parse_host sends bracketed input to the IPv6 piece
 * parser and serialiser for any scheme, and a non-special host only to a forbidden-byte check. A
 * special host is percent-decoded, checked, mapped by ICU's UTS #46 processor, checked again and,
 * when its last label is a number, parsed as IPv4. The ICU processor is a process-wide static
 * opened on first use and shared by every call. Each failure comes back as a Result error carrying
 * a message.
 */
#include "http/url_host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "text/ascii.h"

namespace sarvel::http {
namespace {

// '%' is not listed, so percent escapes in an opaque host pass through undecoded.
bool is_forbidden_host_byte(unsigned char c) {
  return c == 0x00 || c == '\t' || c == '\n' || c == '\r' ||
         std::string_view(" #/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_byte(unsigned char c) {
  // Checked after percent-decoding, so a '%' here is one that did not start a valid escape, such
  // as in "a%zz".
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only '%' followed by two hex digits is decoded; "%4" or "%g1" is copied as is and later
    // fails on '%'.
    if (text[i] == '%' && i + 2 < text.size() && ascii::is_hex_digit(text[i + 1]) &&
        ascii::is_hex_digit(text[i + 2])) {
      // The decoded byte may be any value, including bytes that are not valid UTF-8, which ICU
      // then sees.
      out.push_back(static_cast<char>(ascii::hex_value(text[i + 1]) * 16 + ascii::hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Always returns at least one part: "" gives {""} and "a." gives {"a", ""}, so callers may call
// back() without checking.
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

// ---------------------------------------------------------------- domains

// The UTS #46 processor as the URL Standard sets it up. Opened once and never
// closed: an ICU instance may be used from any number of threads at once.
const UIDNA* uts46() {
  // The static is initialised once even under concurrent first calls; if opening fails it stays
  // null for the life of the process and every domain that needs ICU fails.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // UIDNA_USE_STD3_RULES is not passed, so STD3 rules stay off.
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// What ICU reports that the URL Standard lets pass: it turns off the hyphen
// rules (CheckHyphens) and the DNS length limits (VerifyDnsLength).
constexpr std::uint32_t kAllowedIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Domain to ASCII. An ASCII domain without "xn--" labels is only
// lower-cased, which is all that UTS #46 would do to it.
Result<std::string> domain_to_ascii(std::string_view domain) {
  // Labels starting with "xn--" must go through ICU so their Punycode is checked; any other ASCII
  // domain takes the lower-casing shortcut.
  if (is_ascii(domain) && std::ranges::none_of(split_dots(domain), [](std::string_view label) {
        return ascii::starts_with_ignore_case(label, "xn--");
      })) {
    // An empty host fails here on the shortcut; the ICU path checks its output for emptiness
    // further down.
    if (domain.empty()) return fail(Error("the host is empty"));
    return ascii::to_lower(domain);
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr) return fail(Error("IDNA is not available"));
  // The bound keeps `domain.size() * 2 + 16` and the int32 casts below in range.
  if (domain.size() > std::numeric_limits<std::int32_t>::max() / 4) return fail(Error("the host is too long"));

  std::string out(domain.size() * 2 + 16, '\0');
  while (true) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                               static_cast<std::int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs; the buffer is resized to exactly that and the
    // call is repeated with a fresh status and info.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) return fail(Error(std::string("IDNA failed: ") + u_errorName(status)));
    // Any error bit outside the allowed set, such as a Bidi failure, rejects the host.
    if ((info.errors & ~kAllowedIdnaErrors) != 0) return fail(Error("IDNA refuses the host"));
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return fail(Error("the host is empty"));
    return out;
  }
}

// ---------------------------------------------------------------- IPv4

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x").
// Values above 2^32 are clamped, which every caller treats as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" alone leaves nothing to read and yields 0, and a lone "0" stays decimal; "08" fails
  // because 8 is not an octal digit.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  // 2^32 + 1 exceeds the largest valid address (2^32 - 1), so clamping keeps the value out of
  // range while stopping `value * radix` from overflowing.
  constexpr std::uint64_t kClamp = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : text) {
    const bool valid =
        radix == 16 ? ascii::is_hex_digit(c) : radix == 8 ? (c >= '0' && c <= '7') : ascii::is_digit(c);
    if (!valid) return std::nullopt;
    value = std::min(value * radix + ascii::hex_value(c), kClamp);
  }
  return value;
}

// Whether the last label is a number, which makes the host an IPv4 address
// (or no host at all).
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // A trailing dot is ignored once; the only input that splits into a single empty part is the
  // empty domain.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-digit label counts even when it is no valid number, so "example.09" is routed to
  // parse_ipv4 and fails there rather than staying a domain.
  if (!last.empty() && std::ranges::all_of(last, ascii::is_digit)) return true;
  return parse_ipv4_number(last).has_value();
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
    // Each leading part takes one byte, from the top down.
    address += numbers[i] << (8 * (3 - i));
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// ---------------------------------------------------------------- IPv6

// The text between the brackets: eight 16-bit pieces, "::" once for a run of
// zeros, optionally ending in a dotted IPv4 address.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6_pieces(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end yields '\0', so lookahead such as at(p + 1) needs no bounds check.
  const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };

  // A leading colon must be "::"; `compress` records the piece index where the run of zeros goes.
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
    // At most four hex digits are read; a fifth, as in "12345::", is neither '.' nor ':' and fails
    // below.
    while (length < 4 && p < input.size() && ascii::is_hex_digit(at(p))) {
      value = value * 0x10 + ascii::hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // The digits just read are read again as the first decimal number; at most six pieces may
      // come before, since IPv4 needs two.
      if (length == 0 || piece > 6) return std::nullopt;
      p -= length;
      int numbers_seen = 0;
      while (p < input.size()) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!ascii::is_digit(at(p))) return std::nullopt;
        int part = -1;
        while (ascii::is_digit(at(p))) {
          const int digit = at(p) - '0';
          // `part` equal to 0 means the number began with '0' and another digit follows, so "01"
          // fails and "0" is accepted.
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
      // A single trailing colon, as in "1:", fails.
      if (p == input.size()) return std::nullopt;
    } else if (p < input.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // For "1::2", compress is 2 and piece is 3, so one swap moves the 2 into address[7], giving
  // 1,0,0,0,0,0,0,2.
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
  // Starting at 1 means only runs of two or more zeros are compressed, and the strict comparison
  // keeps the first of equally long runs.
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
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // Away from index 0 the previous piece has already added one ':', so one more makes "::"; a
      // run reaching index 7 leaves output such as "1::".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::string piece;
    // The loop runs at least once, so a zero piece prints "0"; leading zeros are never written.
    for (unsigned value = address[i]; piece.empty() || value != 0; value >>= 4) {
      piece.insert(piece.begin(), ascii::kLowerHexDigits[value & 0xF]);
    }
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool special) {
  // Brackets are tested before `special`, so an IPv6 address is parsed the same way for any
  // scheme; "[]" fails because zero pieces are not eight.
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail(Error("the IPv6 address is not closed"));
    auto address = parse_ipv6_pieces(input.substr(1, input.size() - 2));
    if (!address) return fail(Error("the IPv6 address is malformed"));
    return serialise_ipv6(*address);
  }
  if (!special) {
    if (std::ranges::any_of(input, [](char c) { return is_forbidden_host_byte(static_cast<unsigned char>(c)); })) {
      return fail(Error("the host holds a forbidden character"));
    }
    // An opaque host is returned as written, without lower-casing or decoding.
    return std::string(input);
  }
  // Decoding comes first, so "%20" becomes a space and is then refused.
  const std::string domain = percent_decode(input);
  const auto forbidden = [](std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return is_forbidden_domain_byte(static_cast<unsigned char>(c)); });
  };
  // The mapping leaves ASCII as it is (but for its case), so a forbidden
  // ASCII byte fails here already, before IDNA sees it.
  if (forbidden(domain)) return fail(Error("the host holds a forbidden character"));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  // The mapping can produce ASCII from non-ASCII input, so ICU's output gets its own check.
  if (forbidden(*ascii_domain)) return fail(Error("the host holds a forbidden character"));
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace sarvel::http
