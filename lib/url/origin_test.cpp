#include <gtest/gtest.h>

#include "lib/url/url.h"

namespace url {
namespace {

Url parse(std::string_view text) {
  auto u = Url::parse(text);
  EXPECT_TRUE(u.has_value()) << text;
  return u ? *u : *Url::parse("about:blank");
}

TEST(Origin, OpaqueIsEqualToNothingItselfIncluded) {
  const Origin opaque = Origin::opaque();
  EXPECT_FALSE(opaque == opaque);
  EXPECT_FALSE(opaque == Origin::opaque());
  const Origin data = parse("data:text/plain,x").origin();
  EXPECT_TRUE(data.is_opaque());
  EXPECT_FALSE(data == data);
  const Origin tuple = parse("https://example.com/").origin();
  EXPECT_FALSE(tuple == opaque);
  EXPECT_FALSE(opaque == tuple);
}

TEST(Origin, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://example.com/a?x#y", "https://EXAMPLE.com:443/b", true},
      {"https://user:pw@example.com/", "https://example.com/", true},
      {"http://example.com/", "https://example.com/", false},
      {"https://example.com/", "https://example.com:8443/", false},
      {"https://example.com/", "https://www.example.com/", false},
      {"http://127.0.0.1/", "http://0x7f.1/", true},
      {"http://[::1]:8080/", "http://[0:0::1]:8080/x", true},
      {"http://localhost:5173/", "http://127.0.0.1:5173/", false},
      {"blob:https://example.com/uuid", "https://example.com/", true},
      {"file:///etc/hosts", "file:///etc/hosts", false},
      {"sc://host/", "sc://host/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.a).origin() == parse(c.b).origin(), c.same) << c.a << " vs " << c.b;
  }
}

TEST(Origin, Serialization) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"https://example.com:443/path", "https://example.com"},
      {"https://example.com:8443/path", "https://example.com:8443"},
      {"http://example.com:80/", "http://example.com"},
      {"ws://example.com:80/", "ws://example.com"},
      {"wss://example.com:443/", "wss://example.com"},
      {"ftp://example.com:21/", "ftp://example.com"},
      {"http://user:pass@EXAMPLE.com/?q#f", "http://example.com"},
      {"http://[::1]:5173/", "http://[::1]:5173"},
      {"http://192.168.0.1/", "http://192.168.0.1"},
      {"http://b\xC3\xBC"
       "cher.de/",
       "http://xn--bcher-kva.de"},
      {"blob:http://example.org:88/x", "http://example.org:88"},
      {"blob:ftp://example.org/", "null"},
      {"blob:not a url", "null"},
      {"file:///tmp/x", "null"},
      {"about:blank", "null"},
      {"javascript:alert(1)", "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse(c.url).origin().serialize(), c.origin) << c.url;
  EXPECT_EQ(Origin::opaque().serialize(), "null");
}

TEST(Origin, TupleDropsTheSchemesDefaultPort) {
  const Host host{Host::Domain{"example.com"}};
  const Origin explicit_default = Origin::tuple("https", host, 443);
  EXPECT_EQ(explicit_default.port(), std::nullopt);
  EXPECT_EQ(explicit_default.serialize(), "https://example.com");
  EXPECT_TRUE(explicit_default == parse("https://example.com/").origin());

  const Origin other_port = Origin::tuple("http", host, 443);
  EXPECT_EQ(other_port.port(), 443);
  EXPECT_EQ(other_port.serialize(), "http://example.com:443");
  EXPECT_FALSE(other_port == parse("http://example.com/").origin());
}

}  // namespace
}  // namespace url
