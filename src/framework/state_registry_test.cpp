/*
 * Checks that a state can be found through a mere declaration of its type, and that each type
 * holds one value, the first one registered.
 */
#include "framework/state_registry.h"

#include <gtest/gtest.h>

namespace qz::framework {
namespace {

// Looked up here while only declared, as the command table looks up the subsystems' states.
struct Declared;
// Compiles while the type is incomplete, because the key is the address of a tag and a cast from
// void* needs no definition.
Declared* find_declared(const StateRegistry& states) {
  return states.get<Declared>();
}

struct Declared {
  int value = 0;
};
// Has the same members as Declared, to show that types are told apart by identity and not by
// shape.
struct SameLayout {
  int value = 0;
};

TEST(StateRegistry, FindsAStateThroughADeclarationOfItsType) {
  StateRegistry states;
  EXPECT_EQ(find_declared(states), nullptr);
  EXPECT_TRUE(states.manage(Declared{7}));
  ASSERT_NE(find_declared(states), nullptr);
  EXPECT_EQ(find_declared(states), states.get<Declared>());
  EXPECT_EQ(find_declared(states)->value, 7);
}

TEST(StateRegistry, EachTypeIsOneEntryThatKeepsItsFirstValue) {
  StateRegistry states;
  EXPECT_TRUE(states.manage(Declared{1}));
  EXPECT_FALSE(states.manage(Declared{2}));
  EXPECT_EQ(states.get<SameLayout>(), nullptr);
  EXPECT_TRUE(states.manage(SameLayout{3}));
  EXPECT_EQ(states.get<Declared>()->value, 1);
  EXPECT_EQ(states.get<SameLayout>()->value, 3);
}

}  // namespace
}  // namespace qz::framework
