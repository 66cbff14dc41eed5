#include <gtest/gtest.h>

#include "lib/url/url.h"

namespace url {
namespace {

struct Components {
  std::string_view input;
  std::string_view href, protocol, username, password, host, hostname, port, pathname, search, hash;
};

TEST(Url, ComponentGetters) {
  const Components cases[] = {
      {"HTTPS://User:P%41ss@Example.COM:8443/a/./b/../c?q=1#frag",
       "https://User:P%41ss@example.com:8443/a/c?q=1#frag", "https:", "User", "P%41ss",
       "example.com:8443", "example.com", "8443", "/a/c", "?q=1", "#frag"},
      {"http://example.com:80", "http://example.com/", "http:", "", "", "example.com",
       "example.com", "", "/", "", ""},
      {"http://example.com/?#", "http://example.com/?#", "http:", "", "", "example.com",
       "example.com", "", "/", "", ""},
      {"http://[0:0:0:0:0:ffff:7f00:1]:0/", "http://[::ffff:7f00:1]:0/", "http:", "", "",
       "[::ffff:7f00:1]:0", "[::ffff:7f00:1]", "0", "/", "", ""},
      {"http://0300.168.0x1/", "http://192.168.0.1/", "http:", "", "", "192.168.0.1", "192.168.0.1",
       "", "/", "", ""},
      {"mailto:someone@example.com?subject=hi", "mailto:someone@example.com?subject=hi",
       "mailto:", "", "", "", "", "", "someone@example.com", "?subject=hi", ""},
      {"sc://H%C3%A9ST:99/p", "sc://H%C3%A9ST:99/p", "sc:", "", "", "H%C3%A9ST:99", "H%C3%A9ST",
       "99", "/p", "", ""},
      {"sc:///p", "sc:///p", "sc:", "", "", "", "", "", "/p", "", ""},
      {"file://localhost/C|/x", "file:///C:/x", "file:", "", "", "", "", "", "/C:/x", "", ""},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", "web+demo:", "", "", "", "", "",
       "//not-a-host/", "", ""},
  };
  for (const auto& c : cases) {
    const auto u = Url::parse(c.input);
    ASSERT_TRUE(u.has_value()) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
    EXPECT_EQ(u->protocol(), c.protocol) << c.input;
    EXPECT_EQ(u->username(), c.username) << c.input;
    EXPECT_EQ(u->password(), c.password) << c.input;
    EXPECT_EQ(u->host(), c.host) << c.input;
    EXPECT_EQ(u->hostname(), c.hostname) << c.input;
    EXPECT_EQ(u->port(), c.port) << c.input;
    EXPECT_EQ(u->pathname(), c.pathname) << c.input;
    EXPECT_EQ(u->search(), c.search) << c.input;
    EXPECT_EQ(u->hash(), c.hash) << c.input;
    // The serialisation parses back to the same URL.
    const auto again = Url::parse(u->href());
    ASSERT_TRUE(again.has_value()) << u->href();
    EXPECT_EQ(again->href(), u->href());
  }
}

TEST(Url, RecordAccessors) {
  const auto u = *Url::parse("https://example.com:8443/a%20b/c?q#f");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_TRUE(u.is_special());
  EXPECT_EQ(u.host_record(), Host{Host::Domain{"example.com"}});
  EXPECT_EQ(u.port_number(), 8443);
  EXPECT_FALSE(u.has_opaque_path());
  EXPECT_EQ(u.path_segments(), (std::vector<std::string>{"a%20b", "c"}));
  EXPECT_EQ(u.query(), "q");
  EXPECT_EQ(u.fragment(), "f");

  // Empty query and fragment are kept apart from absent ones.
  const auto empty = *Url::parse("https://example.com/?#");
  EXPECT_EQ(empty.query(), "");
  EXPECT_EQ(empty.fragment(), "");
  const auto none = *Url::parse("https://example.com/");
  EXPECT_EQ(none.query(), std::nullopt);
  EXPECT_EQ(none.fragment(), std::nullopt);

  const auto opaque = *Url::parse("about:blank");
  EXPECT_FALSE(opaque.is_special());
  EXPECT_TRUE(opaque.has_opaque_path());
  EXPECT_TRUE(opaque.path_segments().empty());
  EXPECT_EQ(opaque.host_record(), std::nullopt);

  EXPECT_EQ(Url::parse("http://10.0.0.1/")->host_record(), Host{Host::Ipv4{0x0A000001}});
  EXPECT_EQ(Url::parse("http://[1::]/")->host_record(),
            (Host{Host::Ipv6{{1, 0, 0, 0, 0, 0, 0, 0}}}));
  EXPECT_EQ(Url::parse("sc://x%41/")->host_record(), Host{Host::Opaque{"x%41"}});
  EXPECT_EQ(Url::parse("sc:///")->host_record(), Host{Host::Empty{}});
  EXPECT_EQ(Url::parse("file:///x")->host_record(), Host{Host::Empty{}});
}

TEST(Url, RelativeResolution) {
  const auto base = *Url::parse("http://localhost:5173/app/page?x#y");
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      {"", "http://localhost:5173/app/page?x"},
      {"#z", "http://localhost:5173/app/page?x#z"},
      {"?q", "http://localhost:5173/app/page?q"},
      {"other", "http://localhost:5173/app/other"},
      {"../../../up", "http://localhost:5173/up"},
      {"/signin?next=%2F", "http://localhost:5173/signin?next=%2F"},
      {"//example.com/x", "http://example.com/x"},
      {"\\\\example.com\\x", "http://example.com/x"},
      {"https:rel", "https://rel/"},
      {"http:rel", "http://localhost:5173/app/rel"},
  };
  for (const auto& c : cases) {
    const auto u = Url::parse(c.input, &base);
    ASSERT_TRUE(u.has_value()) << c.input;
    EXPECT_EQ(u->href(), c.href) << c.input;
    // The overload taking the base as text gives the same result.
    EXPECT_EQ(Url::parse(c.input, base.href())->href(), c.href) << c.input;
  }
  EXPECT_FALSE(Url::parse("other", "not a base").has_value());
  EXPECT_FALSE(Url::parse("other").has_value());
  EXPECT_FALSE(Url::parse("other", "about:blank").has_value());
  EXPECT_EQ(Url::parse("#f", "about:blank")->href(), "about:blank#f");
}

TEST(Url, Failures) {
  const std::string_view inputs[] = {
      "http://",           "http://exa mple.com/", "http://example.com:65536/",
      "http://ex%00.com",  "http://[::1/",         "http://1.2.3.256/",
      "http://user@/",     "https://0x100000000/", "http://%F0%9F%98%80%FF/",
      "http://a\xFF.com/",
  };
  for (auto input : inputs)
    EXPECT_FALSE(Url::parse(input).has_value()) << input;
}

TEST(Url, IllFormedUtf8InputIsTakenAsReplacementCharacters) {
  // As a page's string would arrive: each ill-formed sequence is U+FFFD.
  EXPECT_EQ(Url::parse("http://h/\xFF?\xC3#\xE2\x82")->href(),
            "http://h/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  // Replacement comes before tab removal: the tab splits the sequence.
  EXPECT_EQ(Url::parse("http://h/\xC3\t\xA9")->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(Url::parse("http://h/\xC3\xA9")->pathname(), "/%C3%A9");
  // Embedded NUL is a C0 control, not the end of the input.
  EXPECT_EQ(Url::parse(std::string_view("http://h/a\0b", 12))->pathname(), "/a%00b");
}

TEST(Url, EqualityComparesSerialisations) {
  EXPECT_EQ(*Url::parse("HTTP://Example.com:80/a/../b"), *Url::parse("http://example.com/b"));
  EXPECT_NE(*Url::parse("http://example.com/b#x"), *Url::parse("http://example.com/b"));
}

TEST(DomainToAscii, LenientAndStrict) {
  struct Case {
    std::string_view domain;
    std::optional<std::string> lenient;
    std::optional<std::string> strict;
  };
  const Case cases[] = {
      {"Example.COM", "example.com", "example.com"},
      {"b\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"-x.example", "-x.example", std::nullopt},             // CheckHyphens only when strict
      {"a_b.example", "a_b.example", std::nullopt},           // STD3 rules only when strict
      {"x..example", "x..example", std::nullopt},             // VerifyDnsLength only when strict
      {"xn--a.example", "xn--a.example", std::nullopt},       // invalid Punycode, ASCII input
      {"xn--a.\xC3\x9F", std::nullopt, std::nullopt},         // ... but not with non-ASCII input
      {"a\xE2\x80\x8D.example", std::nullopt, std::nullopt},  // CheckJoiners
      {"a b.example", std::nullopt, std::nullopt},            // forbidden domain code point
      {"", std::nullopt, std::nullopt},
      {"\xFF", std::nullopt, std::nullopt},  // ill-formed UTF-8
      // A label whose Punycode decodes to a label beginning with "xn--" fails
      // even without CheckHyphens; other hyphens in places 3 and 4 do not.
      {"\xC3\xA9.xn--xn--sk-zts", std::nullopt, std::nullopt},
      {"\xC3\xA9.XN--xn--sk-zts", std::nullopt, std::nullopt},
      {"xn--xn--sk-zts.\xC3\xA9", std::nullopt, std::nullopt},
      {"\xC3\xA9.ab--c", "xn--9ca.ab--c", std::nullopt},
      {"\xC3\xA9.xn--ab--c-5ta", "xn--9ca.xn--ab--c-5ta", "xn--9ca.xn--ab--c-5ta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(domain_to_ascii(c.domain), c.lenient) << c.domain;
    EXPECT_EQ(domain_to_ascii(c.domain, true), c.strict) << c.domain;
  }
}

// Domains are refused above kMaxDomainBytes before any other step, whatever
// their characters; up to it they convert as usual.
TEST(DomainToAscii, LengthBound) {
  // Labels of `unit` and one last label padded with "a" to exactly `bytes`.
  auto sized = [](std::string_view unit, size_t bytes) {
    std::string s;
    while (s.size() + unit.size() + 1 <= bytes)
      s += unit;
    s.append(bytes - s.size(), 'a');
    return s;
  };
  struct Case {
    std::string domain;
    bool accepted;
  };
  const Case cases[] = {
      {sized("a.", kMaxDomainBytes), true},        {sized("a.", kMaxDomainBytes + 1), false},
      {sized("\xC3\xA9.", kMaxDomainBytes), true}, {sized("\xC3\xA9.", kMaxDomainBytes + 1), false},
      {sized("\xC3\xA9.", 1 << 20), false},  // a 1 MiB host
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.domain.size() <= kMaxDomainBytes, c.accepted) << c.domain.size();
    const auto ascii = domain_to_ascii(c.domain);
    EXPECT_EQ(ascii.has_value(), c.accepted) << c.domain.size();
    EXPECT_EQ(Url::parse("https://" + c.domain + "/").has_value(), c.accepted) << c.domain.size();
  }
  // The bound is on the host after percent-decoding: every byte as "%XX".
  std::string encoded;
  for (unsigned char c : sized("\xC3\xA9.", kMaxDomainBytes)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    encoded += {'%', kHex[c >> 4], kHex[c & 0xF]};
  }
  ASSERT_EQ(percent_decode(encoded).size(), kMaxDomainBytes);
  EXPECT_TRUE(Url::parse("https://" + encoded + "/").has_value());
  EXPECT_FALSE(Url::parse("https://" + encoded + "a/").has_value());
  // Non-special URLs have opaque hosts, which are not domains.
  EXPECT_TRUE(Url::parse("sc://" + std::string(kMaxDomainBytes + 1, 'a') + "/").has_value());
}

// The output of a long name is whole: each "é" label becomes "xn--9ca".
TEST(DomainToAscii, OutputLongerThanTwiceTheInput) {
  std::string domain, expected;
  for (int i = 0; i < 4000; ++i) {
    domain += i ? ".\xC3\xA9" : "\xC3\xA9";
    expected += i ? ".xn--9ca" : "xn--9ca";
  }
  EXPECT_EQ(domain_to_ascii(domain), expected);
}

TEST(Host, Serialization) {
  EXPECT_EQ(Host{Host::Ipv4{0}}.serialize(), "0.0.0.0");
  EXPECT_EQ(Host{Host::Ipv4{0xFFFFFFFF}}.serialize(), "255.255.255.255");
  EXPECT_EQ((Host{Host::Ipv6{{0, 0, 0, 0, 0, 0, 0, 0}}}.serialize()), "[::]");
  EXPECT_EQ((Host{Host::Ipv6{{0, 0xf, 0, 0, 0xf, 0xf, 0, 0}}}.serialize()), "[0:f::f:f:0:0]");
  EXPECT_EQ((Host{Host::Ipv6{{1, 0, 2, 0, 3, 0, 4, 0}}}.serialize()), "[1:0:2:0:3:0:4:0]");
  EXPECT_EQ((Host{Host::Ipv6{{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xABCD}}}.serialize()),
            "[2001:db8::abcd]");
  EXPECT_EQ(Host{Host::Domain{"a.example"}}.serialize(), "a.example");
  EXPECT_EQ(Host{Host::Opaque{"x%20y"}}.serialize(), "x%20y");
  EXPECT_EQ(Host{Host::Empty{}}.serialize(), "");
}

}  // namespace
}  // namespace url
