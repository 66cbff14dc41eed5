/*
 * Checks that ManagedState keeps one value per type and that get hands back a reference that
 * writes through to the stored value. It also checks that registering a type twice, or asking for
 * an unregistered one, ends the process.
 */
#include "framework/state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace framework {
namespace {

TEST(ManagedState, HoldsOneValuePerType) {
  ManagedState state;
  state.manage(std::make_shared<int>(7));
  state.manage(std::make_shared<std::string>("words"));
  EXPECT_EQ(state.get<int>(), 7);
  state.get<int>() = 8;
  EXPECT_EQ(state.get<int>(), 8);
  EXPECT_EQ(state.get<std::string>(), "words");
  EXPECT_FALSE(state.has<double>());
}

TEST(ManagedStateDeathTest, MisuseEndsTheProcessNamingTheType) {
  ManagedState state;
  state.manage(std::make_shared<int>(1));
  EXPECT_DEATH(state.manage(std::make_shared<int>(2)), "state for type 'int' is already");
  EXPECT_DEATH(state.get<double>(), "state not managed for type 'double'");
}

}  // namespace
}  // namespace framework
