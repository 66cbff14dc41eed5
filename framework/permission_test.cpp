/*
 * Tests address patterns against a table of addresses, and the command check against sets of
 * capabilities built from one permission table with an allow and a deny for "a" and an allow for
 * "b".
 */
#include "framework/permission.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(PatternMatches, OriginWildcardAndExactAddress) {
  struct Case {
    std::string_view pattern;
    std::string_view address;
    bool matches;
  };
  // The default port 443 and a differently cased host still match, since they are the same origin;
  // another scheme, port, subdomain or host suffix does not. A data pattern's origin is opaque and
  // matches nothing, an exact pattern needs the exact address, and an unparsable pattern matches
  // nothing.
  const Case cases[] = {
      {"https://app.example/*", "https://app.example/", true},
      {"https://app.example/*", "https://app.example:443/a/b?c#d", true},
      {"https://app.example/*", "https://APP.example/x", true},
      {"https://app.example/*", "http://app.example/x", false},
      {"https://app.example/*", "https://app.example:8443/x", false},
      {"https://app.example/*", "https://sub.app.example/x", false},
      {"https://app.example/*", "https://app.example.evil/x", false},
      {"http://localhost:5173/*", "http://localhost:5173/app", true},
      {"http://localhost:5173/*", "http://localhost/app", false},
      {"data:text/html,x/*", "data:text/html,x/y", false},  // opaque origins match nothing
      {"https://app.example/exact", "https://app.example/exact", true},
      {"https://app.example/exact", "https://app.example/exact?q", false},
      {"not a url/*", "https://app.example/", false},
  };
  for (const Case& c : cases) {
    auto address = url::Url::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(pattern_matches(c.pattern, *address), c.matches) << c.pattern << " " << c.address;
  }
}

TEST(CheckCommand, DenyWinsAndLabelsMatter) {
  const Permission perms[] = {
      {"allow-a", "a", true}, {"deny-a", "a", false}, {"allow-b", "b", true}};
  Capability grants;
  grants.identifier = "grants";
  grants.windows = {"main"};
  grants.remote_urls = {"https://app.example/*"};
  // "allow-unknown" is not in the table, so it grants nothing.
  grants.permissions = {"allow-a", "allow-b", "allow-unknown"};
  Capability denies = grants;
  denies.identifier = "denies";
  denies.permissions = {"deny-a"};
  // This capability reaches only the window "other", the web view "view" and local pages.
  Capability other_window = grants;
  other_window.windows = {"other"};
  other_window.webviews = {"view"};
  other_window.local = true;

  auto page = *url::Url::parse("https://app.example/x");
  // The fields are window label, web-view label, frame address and whether it is a local page.
  Caller main{"main", "main", &page, false};
  EXPECT_EQ(check_command(std::vector{grants}, perms, main, "a"), std::nullopt);
  // Adding the deny capability refuses "a" although grants still allows it; "b" stays allowed.
  EXPECT_EQ(check_command(std::vector{grants, denies}, perms, main, "a"),
            "Command a not allowed by ACL");
  EXPECT_EQ(check_command(std::vector{grants, denies}, perms, main, "b"), std::nullopt);
  EXPECT_EQ(check_command(std::vector{grants}, perms, main, "unknown"),
            "Command unknown not allowed by ACL");

  // A web-view label reaches a capability that names it; a local page needs
  // a local capability.
  Caller by_view{"somewhere", "view", nullptr, true};
  EXPECT_EQ(check_command(std::vector{other_window}, perms, by_view, "b"), std::nullopt);
  Caller local_in_main{"main", "main", nullptr, true};
  // The same local caller in "main" is refused, since grants is not local and a missing address
  // matches no pattern.
  EXPECT_EQ(check_command(std::vector{grants}, perms, local_in_main, "b"),
            "Command b not allowed by ACL");
  // With no capabilities nothing is allowed.
  EXPECT_EQ(check_command({}, perms, main, "a"), "Command a not allowed by ACL");
}

}  // namespace
}  // namespace framework
