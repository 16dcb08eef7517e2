// The URL check made before a page is fetched: does a text parse as an
// absolute URL under the WHATWG URL Standard's basic URL parser (no base)?
//
// Only success or failure is computed; nothing is normalised or returned.
// The scheme is not judged here beyond its syntax: "ftp://host/" and
// "mailto:a@b" parse, "example.com/path" does not (no scheme).
//
// One simplification: a host with non-ASCII characters is not run through
// the full UTS #46 mapping. It fails when it holds invalid UTF-8 (after
// percent-decoding), a forbidden code point, a fullwidth form of one, a C1
// control, a private-use code point or a noncharacter; any other non-ASCII
// host is accepted, and a name that UTS #46 would still reject then fails at
// the fetch instead of here.
//
// Pure; callable from any thread.
#pragma once

#include <string_view>

namespace sarvel::url {

// True when `input` parses as an absolute URL.
bool parses_as_absolute_url(std::string_view input);

}  // namespace sarvel::url
