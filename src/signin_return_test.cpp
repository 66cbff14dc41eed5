/*
 * Checks signin_return_path against a table of links. Each link must parse with url::Url::parse,
 * and the result must equal the expected page path, or be empty when the link is not a sign-in
 * return link.
 */
#include "src/signin_return.h"

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(SigninReturnPath, Table) {
  struct Case {
    std::string_view link;
    // Nothing when the link must be refused. Otherwise the exact path, with the fields' order,
    // duplicates and re-encoding as the function produces them.
    std::optional<std::string_view> path;
  };
  const Case cases[] = {
      {"pelko://signed-in?code=a&state=b", "/signin#code=a&state=b"},
      {"pelko://signed-in?state=s&other=1&code=c", "/signin#state=s&code=c"},
      {"pelko://signed-in?error=access%20denied", "/signin#error=access+denied"},
      {"pelko://signed-in?error=a+b", "/signin#error=a+b"},
      {"pelko://signed-in/some/path?code=a", "/signin#code=a"},
      {"pelko://signed-in/?code=a#frag", "/signin#code=a"},
      {"pelko://user:pw@signed-in:99/?code=a", "/signin#code=a"},
      {"pelko://signed-in", "/signin#"},
      {"pelko://signed-in?", "/signin#"},
      {"pelko://signed-in?other=1", "/signin#"},
      {"pelko://signed-in?code", "/signin#code="},
      {"pelko://signed-in?code=1&code=2", "/signin#code=1&code=2"},
      {"pelko://signed-in?code=%E3%81%82&state=%zz", "/signin#code=%E3%81%82&state=%25zz"},
      {"pelko://signed-in?code=%FF", "/signin#code=%EF%BF%BD"},  // invalid UTF-8 replaced
      {"pelko://signed-in?code=a%26state%3Dforged", "/signin#code=a%26state%3Dforged"},
      {"pelko://signed-in?Code=a", "/signin#"},        // names compare exactly
      {"PELKO://signed-in?code=a", "/signin#code=a"},  // the parser lower-cases the scheme
      {"pelko://Signed-In?code=a", std::nullopt},      // the host keeps its case
      {"pelko://signed-out?code=a", std::nullopt},
      {"pelko:signed-in?code=a", std::nullopt},
      {"pelko:///signed-in?code=a", std::nullopt},
      {"https://signed-in?code=a", std::nullopt},
      {"pelkox://signed-in?code=a", std::nullopt},
  };
  for (const Case& c : cases) {
    auto link = url::Url::parse(c.link);
    ASSERT_TRUE(link) << c.link;
    auto got = signin_return_path(*link);
    if (c.path) {
      ASSERT_TRUE(got) << c.link;
      EXPECT_EQ(*got, *c.path) << c.link;
    } else {
      // gtest evaluates the streamed text only when the assertion fails, so *got is read only when
      // a path came back.
      EXPECT_FALSE(got) << c.link << " -> " << *got;
    }
  }
}

}  // namespace
}  // namespace pelko
