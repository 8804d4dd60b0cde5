#include "archipelago/name.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

namespace archipelago {
namespace {

using namespace std::string_literals;

TEST(Name, OneSharedCopyPerText) {
  const std::string long_text(1'000'000, 'x');  // larger than a block of texts
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"", "", true},
      {"Sword", "Sword", true},
      {"Sword", "sword", false},
      {"Sword", "Sword ", false},
      {"a\0b"s, "a\0b"s, true},
      {"a\0b"s, "a\0c"s, false},
      {"a"s, "a\0"s, false},
      {long_text, long_text, true},
      {long_text, long_text + "y", false},
  };
  for (const auto& c : cases) {
    const Name a(c.a), b(std::string_view(c.b));
    EXPECT_EQ(a == b, c.same) << c.a.substr(0, 20) << " / " << c.b.substr(0, 20);
    EXPECT_EQ(a.identity() == b.identity(), c.same);
    EXPECT_EQ(std::hash<Name>{}(a) == std::hash<Name>{}(b), c.same);
    EXPECT_EQ(a.view(), c.a);
    EXPECT_EQ(b.view(), c.b);
  }
  EXPECT_EQ(Name(), Name(""));
  EXPECT_EQ(Name().view(), "");
  EXPECT_EQ(Name("Cave").str(), "Cave");
}

// Threads interning the same texts at once get the same shared copies.
TEST(Name, SameCopyFromEveryThread) {
  constexpr int threads = 4;
  constexpr int count = 20'000;
  std::vector<std::vector<const void*>> seen(threads);
  std::vector<std::vector<Name>> held(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, &seen, &held] {
      for (int i = 0; i < count; ++i) {
        held[t].emplace_back("thread test name " + std::to_string(i));
        seen[t].push_back(held[t].back().identity());
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (int t = 1; t < threads; ++t) EXPECT_EQ(seen[t], seen[0]);
  EXPECT_EQ(std::unordered_set<const void*>(seen[0].begin(), seen[0].end()).size(), std::size_t{count});
  EXPECT_EQ(Name("thread test name 7").identity(), seen[0][7]);
}

// A text is freed with the last name holding it, also while other threads make, copy and drop the
// same names; a text made again is a new copy that every name made from then on shares.
TEST(Name, FreedWithItsLastHolder) {
  const std::size_t before = interned_name_count();
  {
    std::vector<Name> names;
    for (int i = 0; i < 1000; ++i) names.emplace_back("freed test name " + std::to_string(i));
    std::vector<Name> copies = names;
    EXPECT_EQ(interned_name_count(), before + 1000);
    names.clear();
    EXPECT_EQ(interned_name_count(), before + 1000);
    EXPECT_EQ(copies[5].view(), "freed test name 5");
    EXPECT_EQ(copies[5], Name("freed test name 5"));
  }
  EXPECT_EQ(interned_name_count(), before);

  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([] {
      for (int round = 0; round < 200; ++round) {
        std::vector<Name> names;
        for (int i = 0; i < 50; ++i) names.emplace_back("shared test name " + std::to_string(i));
        std::vector<Name> copies(names.begin(), names.end());
        for (int i = 0; i < 50; ++i) {
          if (copies[i] != names[i] || names[i].view() != "shared test name " + std::to_string(i))
            std::abort();
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(interned_name_count(), before);
}

// Rounds of fresh names, as reconnects bring them, with a few held across all rounds: the table
// keeps finding the held copies however many names came and went around them, and frees the rest.
TEST(Name, HeldNamesOutlastManyRoundsOfFreshOnes) {
  const std::size_t before = interned_name_count();
  std::vector<Name> held;
  std::vector<const void*> identities;
  for (int round = 0; round < 40; ++round) {
    if (round % 8 == 0) expect_names(before + held.size() + 20'000);
    std::vector<Name> names;
    for (int i = 0; i < 20'000; ++i)
      names.emplace_back("round " + std::to_string(round) + " name " + std::to_string(i));
    const std::size_t held_before = held.size();
    for (int i = round; i < 20'000; i += 997) {
      held.push_back(names[i]);
      identities.push_back(names[i].identity());
    }
    EXPECT_EQ(interned_name_count(), before + held_before + names.size());
  }
  EXPECT_EQ(interned_name_count(), before + held.size());
  for (std::size_t i = 0; i < held.size(); ++i) {
    const Name again(held[i].str());
    EXPECT_EQ(again.identity(), identities[i]) << held[i];
    EXPECT_EQ(Name(prepare_name(held[i].str())).identity(), identities[i]);
  }
  EXPECT_EQ(Name("round 3 name 1"), Name(prepare_name("round 3 name 1")));
  held.clear();
  EXPECT_EQ(interned_name_count(), before);
}

}  // namespace
}  // namespace archipelago
