/*
 * Checks the "remote" capability and the permission list, then runs each kind of caller in the
 * table through framework::check_command. It confirms that only the main window at the base origin
 * or on the local page reaches the three commands, and that each refusal carries the same "not
 * allowed by ACL" text.
 */
#include "src/capability.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "src/external_url.h"

namespace pelko {
namespace {

TEST(RemoteCapability, IsTheBaseOriginForTheMainWindow) {
  auto base = url::Url::parse("http://localhost:5173/some/path?q");
  ASSERT_TRUE(base);
  framework::Capability cap = remote_capability(*base);
  EXPECT_EQ(cap.identifier, "remote");
  EXPECT_EQ(cap.description, "");
  EXPECT_EQ(cap.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(cap.webviews.empty());
  EXPECT_EQ(cap.remote_urls, std::vector<std::string>{"http://localhost:5173/*"});
  EXPECT_TRUE(cap.local);
  EXPECT_EQ(cap.permissions,
            (std::vector<std::string>{"allow-set-menu-bar-state", "allow-start-transcription",
                                      "allow-stop-transcription"}));
  EXPECT_TRUE(cap.platforms.empty());

  auto https = url::Url::parse("https://app.example:443/");
  EXPECT_EQ(remote_capability(*https).remote_urls,
            std::vector<std::string>{"https://app.example/*"});
}

TEST(PermissionList, AnAllowAndADenyPerCommand) {
  // Each identifier is the allow or deny prefix plus the command with underscores turned into
  // hyphens. For example, stop_transcription with allow set gives "allow-stop-transcription".
  for (const auto& p : permission_list()) {
    std::string kebab = p.command;
    std::replace(kebab.begin(), kebab.end(), '_', '-');
    EXPECT_EQ(p.identifier, (p.allow ? "allow-" : "deny-") + kebab);
  }
}

// Every caller the shell can see, against the one capability it adds.
TEST(CommandPermission, Callers) {
  const url::Url base = *url::Url::parse("http://localhost:5173");
  const framework::Capability caps[] = {remote_capability(base)};

  struct Case {
    std::string_view label;
    std::optional<std::string_view> frame;  // nullopt: no trustworthy address
    bool allowed;
  };
  // Only the label "main" is allowed, with a base-origin address or the local page. The same
  // addresses under another label are refused. So is a main window at another scheme, port or
  // host, or with no address.
  const Case cases[] = {
      {"main", "http://localhost:5173/app", true},
      {"main", "http://localhost:5173/app/x?y=1#z", true},
      {"main", "http://localhost:5173/", true},
      {"main", "http://LOCALHOST:5173/app", true},
      {"main", "pelko-app://localhost/index.html", true},
      {"main", "pelko-app://localhost/index.html?next=%2Fapp", true},
      {"main", "https://other.example/app", false},
      {"main", "https://localhost:5173/app", false},  // another scheme
      {"main", "http://localhost:5174/app", false},   // another port
      {"main", "http://127.0.0.1:5173/app", false},   // another host
      {"main", "about:blank", false},
      {"main", "data:text/html,<script>", false},
      {"main", "blob:http://other.example/1", false},
      {"main", std::nullopt, false},
      {"file-1700000000000", "http://localhost:5173/api/files/a", false},
      {"file-1700000000000", "pelko-app://localhost/index.html", false},
      {"second", "http://localhost:5173/app", false},
      {"", "http://localhost:5173/app", false},
  };
  const std::string_view commands[] = {"set_menu_bar_state", "start_transcription",
                                       "stop_transcription"};
  for (const Case& c : cases) {
    std::optional<url::Url> frame;
    if (c.frame) frame = url::Url::parse(*c.frame);
    // The label fills the first two fields, and a missing address becomes a null pointer. The last
    // field is true only for a parsed address that is_local_page counts as a page of kAssetScheme.
    framework::Caller caller{c.label, c.label, frame ? &*frame : nullptr,
                             frame && framework::is_local_page(*frame, kAssetScheme)};
    for (std::string_view command : commands) {
      auto refusal = framework::check_command(caps, permission_list(), caller, command);
      if (c.allowed) {
        EXPECT_EQ(refusal, std::nullopt) << c.label << " " << c.frame.value_or("-");
      } else {
        EXPECT_EQ(refusal, "Command " + std::string(command) + " not allowed by ACL")
            << c.label << " " << c.frame.value_or("-");
      }
    }
  }

  // A command the shell does not have is refused with the same text, even
  // for the best-placed caller.
  auto app = *url::Url::parse("http://localhost:5173/app");
  // This caller is the main window at the base origin, so only the command name can cause the
  // refusals below. Names are matched exactly: a trailing space or a capital letter is no match.
  framework::Caller best{"main", "main", &app, false};
  for (std::string_view name :
       {"plugin:window|close", "set_menu_bar_state ", "", "Stop_transcription"})
    EXPECT_EQ(framework::check_command(caps, permission_list(), best, name),
              "Command " + std::string(name) + " not allowed by ACL");
}

}  // namespace
}  // namespace pelko
