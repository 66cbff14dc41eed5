/*
 * Checks find_asset against one asset table: served paths resolve to the resource prefix plus the
 * path, with query and fragment dropped, while the bare root, an unknown path, a dot-dot path, a
 * doubled slash, another host, a port, a malformed address and another scheme all find nothing.
 */
#include "framework/assets.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(FindAsset, OnlyTheServedPathsAtTheAssetHost) {
  Assets assets{"pelko-app",
                "localhost",
                "/app/pelko/fallback",
                {{"index.html", "text/html"}, {"next-path.js", "text/javascript"}}};
  struct Case {
    const char* address;
    const char* resource;  // nullptr: not found
  };
  const Case cases[] = {
      {"pelko-app://localhost/index.html", "/app/pelko/fallback/index.html"},
      {"pelko-app://localhost/index.html?next=%2Fapp#x", "/app/pelko/fallback/index.html"},
      {"pelko-app://localhost/next-path.js", "/app/pelko/fallback/next-path.js"},
      {"pelko-app://localhost/", nullptr},
      {"pelko-app://localhost/missing.html", nullptr},
      {"pelko-app://localhost/../index.html", nullptr},
      {"pelko-app://localhost//index.html", nullptr},
      {"pelko-app://other/index.html", nullptr},
      {"pelko-app://localhost:1/index.html", nullptr},
      {"pelko-app:<svg onload=alert(1)>", nullptr},
      {"https://localhost/index.html", nullptr},
  };
  for (const Case& c : cases) {
    auto found = find_asset(assets, c.address);
    if (!c.resource) {
      EXPECT_FALSE(found) << c.address;
      continue;
    }
    ASSERT_TRUE(found) << c.address;
    EXPECT_EQ(found->resource, c.resource);
  }
  // The content type comes from the matching entry of the table, not from the address.
  EXPECT_EQ(find_asset(assets, "pelko-app://localhost/next-path.js")->content_type,
            "text/javascript");
}

}  // namespace
}  // namespace framework
