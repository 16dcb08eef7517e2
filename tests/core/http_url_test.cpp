// Request URLs read the way browsers read them and held in the browsers'
// serialised form; redirect targets resolved the same way. The expected
// values are what a WHATWG URL parser (e.g. `new URL(...).href`) gives.
#include "http/http_url.h"

#include <gtest/gtest.h>

namespace sarvel::http {
namespace {

TEST(HttpUrl, HoldsUrlsInTheBrowsersSerialisedForm) {
  const struct {
    const char* input;
    const char* want;
  } cases[] = {
      {"http://127.0.0.1:9/api/search", "http://127.0.0.1:9/api/search"},
      // Scheme and host letter case; the empty path.
      {"HTTP://Example.COM", "http://example.com/"},
      {"http://example.com?x", "http://example.com/?x"},
      {"http://example.com#x", "http://example.com/#x"},
      // Controls and spaces around, tabs and line breaks inside.
      {"  http://example.com/x\n", "http://example.com/x"},
      {"\x01\x02 http://example.com/ \x1f", "http://example.com/"},
      {"http://ex\tam\nple.com/a\rb", "http://example.com/ab"},
      // Slashes after the scheme: missing, too many, backslashes.
      {"http:example.com/x", "http://example.com/x"},
      {"http:/example.com/x", "http://example.com/x"},
      {"http:///x", "http://x/"},
      {"http:////example.com///x", "http://example.com///x"},
      {"https:\\example.com", "https://example.com/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      // Ports.
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:0080/x", "http://example.com/x"},
      {"https://example.com:443/", "https://example.com/"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"http://example.com:/", "http://example.com/"},
      // User info.
      {"http://user:pass@example.com/", "http://user:pass@example.com/"},
      {"http://user:@example.com/", "http://user@example.com/"},
      {"http://@example.com/", "http://example.com/"},
      {"http://a@b@example.com/", "http://a%40b@example.com/"},
      {"http://us er:p\xc3\xa4ss@example.com/", "http://us%20er:p%C3%A4ss@example.com/"},
      // Dot segments, also percent-encoded and behind backslashes.
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/a/%2e%2E/c", "http://example.com/c"},
      {"http://example.com/a/..", "http://example.com/"},
      {"http://example.com/a/.", "http://example.com/a/"},
      {"http://example.com/../../x", "http://example.com/x"},
      {"http://h/a\\b\\..\\c", "http://h/a/c"},
      // Percent-encoding: each part has its own set; '%' stays as it is.
      {"https://example.com:443/a b?q=1", "https://example.com/a%20b?q=1"},
      {"https://example.com/caf\xc3\xa9", "https://example.com/caf%C3%A9"},
      {"http://example.com/p{a}|b^c[d]`e", "http://example.com/p%7Ba%7D|b^c[d]%60e"},
      {"http://example.com/a?b c'd\"e<f>g`h{i}#j k`l\"m<n>o",
       "http://example.com/a?b%20c%27d%22e%3Cf%3Eg`h{i}#j%20k%60l%22m%3Cn%3Eo"},
      {"http://example.com/?%zz&q=%41", "http://example.com/?%zz&q=%41"},
      {"http://example.com/\x7f\x01x", "http://example.com/%7F%01x"},
      // IPv4 in every spelling, IPv6 compressed.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[2001:DB8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:0:1:0:0:1]/", "http://[1::1:0:0:1]/"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      // Internationalised and percent-encoded hosts become Punycode.
      {"http://b\xc3\xbc" "cher.invalid/", "http://xn--bcher-kva.invalid/"},
      {"http://B\xc3\x9c" "CHER.de/Stra\xc3\x9f" "e", "http://xn--bcher-kva.de/Stra%C3%9Fe"},
      {"http://b%C3%BCcher.de/", "http://xn--bcher-kva.de/"},
      {"http://ex%61mple.com/", "http://example.com/"},
      {"http://fa\xc3\x9f.de/", "http://xn--fa-hia.de/"},  // non-transitional: ß stays
      {"http://\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88/", "http://xn--r8jz45g.xn--zckzah/"},
      {"http://\xd9\x85\xd8\xab\xd8\xa7\xd9\x84.\xd8\xa5\xd8\xae\xd8\xaa\xd8\xa8\xd8\xa7\xd8\xb1/",
       "http://xn--mgbh0fb.xn--kgbechtv/"},
      {"http://a\xcc\x88" "b.example/", "http://xn--b-zfa.example/"},  // NFC first
      {"http://XN--BCHER-KVA.b\xc3\xbc/", "http://xn--bcher-kva.xn--b-eha/"},
      {"http://\xef\xbd\x85\xef\xbd\x98\xef\xbd\x81\xef\xbd\x8d\xef\xbd\x90\xef\xbd\x8c\xef\xbd\x85.com/",
       "http://example.com/"},  // fullwidth letters
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/", "http://127.0.0.1/"},
      {"http://a\xe3\x80\x82" "b\xef\xbc\x8e" "c\xef\xbd\xa1" "d/", "http://a.b.c.d/"},  // ideographic dots
      {"http://ex\xc2\xad" "ample.com/", "http://example.com/"},                         // soft hyphen
      {"http://a.\xc2\xad.b/", "http://a..b/"},
      {"http://\xf0\x9f\x92\xa9.invalid/", "http://xn--ls8h.invalid/"},  // symbols pass UTS #46
      {"http://XN--LS8H.invalid/", "http://xn--ls8h.invalid/"},
      {"http://\xc3\xbc-.example/", "http://xn----dha.example/"},  // no hyphen rules
      // ASCII names keep what the standard allows.
      {"http://a_b.example/", "http://a_b.example/"},
      {"http://a-.example/", "http://a-.example/"},
      {"http://example.com./", "http://example.com./"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_request_url(c.input);
    ASSERT_TRUE(url.ok()) << url.error().detail();
    EXPECT_EQ(url->text, c.want);
  }
}

TEST(HttpUrl, KeepsSchemeHostAndPortApart) {
  const struct {
    const char* input;
    const char* scheme;
    const char* host;
    long port;
  } cases[] = {
      {"HTTP://Example.COM", "http", "example.com", 80},
      {"https://b\xc3\xbc" "cher.de:8443/", "https", "xn--bcher-kva.de", 8443},
      {"https://[::1]/", "https", "[::1]", 443},
      {"http:0x7f.1:81", "http", "127.0.0.1", 81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_request_url(c.input);
    ASSERT_TRUE(url.ok()) << url.error().detail();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
  }
}

TEST(HttpUrl, RefusesWhatDoesNotParseWithoutAUrl) {
  const char* cases[] = {
      "",
      "example.com/page",
      "//example.com/",
      "http:",
      "http://",
      "http://user@/",
      "http://:80/",
      "http://exa mple.com/",
      "http://exa<mple/",
      "http://a%2Fb/",
      "http://a%00b/",
      "http://%zz/",
      "http://\xef\xbc\x9c.example/",  // fullwidth '<'
      "http://\xc2\xad/",              // nothing left after mapping
      "http://\xe2\x80\x8d.example/",  // a joiner out of context
      "http://x\xe2\x80\x8d.com/",
      "http://a\xcd\xb8.com/",           // U+0378, unassigned
      "http://xn--a/",                    // Punycode of a C1 control
      "http://xn--abc-/",                 // Punycode of ASCII only
      "http://b\xff" "cher.example/",  // not UTF-8
      "http://example.com:65536/",
      "http://example.com:8a/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://1.2.65536/",
      "http://4294967296/",
      "http://example.1/",
      "http://09.1/",
      "http://[::1/",
      "http://[:::1]/",
      "http://[fe80::1%25eth0]/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[::1.2.3.04]/",
  };
  for (const char* input : cases) {
    SCOPED_TRACE(input);
    auto url = parse_request_url(input);
    ASSERT_FALSE(url.ok()) << url->text;
    EXPECT_EQ(url.error().kind(), http::HttpErrorKind::Builder);
    EXPECT_FALSE(url.error().url().has_value()) << *url.error().url();
  }
}

TEST(HttpUrl, RefusesOtherSchemesAndUnusableHostsWithTheUrl) {
  const struct {
    const char* input;
    const char* want_url;
  } cases[] = {
      {"ftp://Host:21", "ftp://host/"},
      {"ws://h/a/../b", "ws://h/b"},
      {"FILE:///etc/passwd", "file:///etc/passwd"},
      {"mailto:a@b", "mailto:a@b"},
      {"data:text/html,<title>x</title>", "data:text/html,<title>x</title>"},
      {"javascript:alert(1)\x01", "javascript:alert(1)"},
      // Allowed by the standard, but curl takes no such host name.
      {"http://a!b.example/", "http://a!b.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_request_url(c.input);
    ASSERT_FALSE(url.ok()) << url->text;
    EXPECT_EQ(url.error().kind(), http::HttpErrorKind::Builder);
    EXPECT_EQ(url.error().url(), c.want_url);
  }
}

TEST(HttpUrl, ResolvesRedirectTargetsLikeABrowser) {
  const std::string base = "http://a/b/c/d;p?q";
  const struct {
    const char* reference;
    std::optional<std::string> want;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      // The same special scheme without slashes is relative; another is not.
      {"http:g", "http://a/b/c/g"},
      {"http:/g", "http://a/g"},
      {"https:g", "https://g/"},
      {"\\g", "http://a/g"},
      {"\\\\g\\h", "http://g/h"},
      {" /x y ", "http://a/x%20y"},
      {"caf\xc3\xa9", "http://a/b/c/caf%C3%A9"},
      {"//b\xc3\xbc" "cher.de/x", "http://xn--bcher-kva.de/x"},
      {"HTTPS://Example.com:443", "https://example.com/"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"mailto:x", "mailto:x"},
      {"http://[::1", std::nullopt},
      {"//exa mple/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(resolve_reference(base, c.reference), c.want);
  }

  // The base's fragment never carries over; its user info and port do.
  EXPECT_EQ(resolve_reference("http://a/b?q#f", ""), "http://a/b?q");
  EXPECT_EQ(resolve_reference("http://a/b?q#f", "#g"), "http://a/b?q#g");
  EXPECT_EQ(resolve_reference("http://user:pw@a:81/b", "/c"), "http://user:pw@a:81/c");
}

}  // namespace
}  // namespace sarvel::http
