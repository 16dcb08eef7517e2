// The host of a URL, read as browsers read it (the WHATWG URL Standard's host
// parser).
//
// A special URL's host (http, https, ws, wss, ftp, file) is percent-decoded,
// taken as UTF-8 and run through domain to ASCII: IDNA as UTS #46 says, with
// non-transitional processing, the Bidi and joiner checks, and no hyphen,
// length or STD3 rules (ICU's implementation). The result is lower-case
// ASCII in Punycode, or an IPv4 address when the last label is a number.
// Another scheme's host is opaque: only its characters are checked. A host
// in brackets is an IPv6 address either way.
//
// One deviation: a label too long for ICU's Punycode (some thousands of
// characters, far beyond what DNS can carry) fails, where the standard has
// no limit.
//
// Pure; any thread may call it.
#pragma once

#include <string>
#include <string_view>

#include "error.h"

namespace sarvel::http {

// The serialised host: a domain, a dotted IPv4 address, an IPv6 address in
// brackets and compressed, or (not special) the input as written. Fails, with
// the reason as message, when the standard's parser fails.
Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace sarvel::http
