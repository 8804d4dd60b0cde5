#include "dovemark/mossling/adapter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archipelago/json/reader.hpp"

namespace dovemark::mossling {
namespace {

namespace json = archipelago::json;

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  if (!value) ADD_FAILURE() << text << ": " << value.error().message();
  return value ? std::move(*value) : json::Value();
}

TEST(SlotManifest, MatchesOnlyTheSameJsonValueAndTheLaunchFingerprint) {
  struct Case {
    std::string launch_manifest;
    std::string slot_data;
    bool matches;
  };
  const std::vector<Case> cases = {
      // Member order does not matter; a repeated key counts with its last value.
      {R"({"slot":"Moss","n":[1,"a",true,null]})",
       R"({"manifest":{"n":[1,"a",true,null],"slot":"Moss"},"manifest_fingerprint":"fp"})", true},
      {R"({"a":1})", R"({"manifest":{"a":2,"a":1},"manifest_fingerprint":"fp"})", true},
      // Numbers: integer and floating-point kinds differ even where the values agree.
      {"5", R"({"manifest":5.0,"manifest_fingerprint":"fp"})", false},
      {"5.0", R"({"manifest":5.0,"manifest_fingerprint":"fp"})", true},
      {"-3", R"({"manifest":-3,"manifest_fingerprint":"fp"})", true},
      {"1", R"({"manifest":"1","manifest_fingerprint":"fp"})", false},
      // Arrays in order, objects with exactly the same keys.
      {"[1,2]", R"({"manifest":[2,1],"manifest_fingerprint":"fp"})", false},
      {R"({"a":1})", R"({"manifest":{"a":1,"b":null},"manifest_fingerprint":"fp"})", false},
      // An absent manifest, or slot data that is no object, counts as null.
      {"null", R"({"manifest_fingerprint":"fp"})", true},
      {"null", R"(["manifest","fp"])", false},
      // The fingerprint must be a string equal to the launch one.
      {"{}", R"({"manifest":{}})", false},
      {"{}", R"({"manifest":{},"manifest_fingerprint":"other"})", false},
      {"{}", R"({"manifest":{},"manifest_fingerprint":["fp"]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launch_manifest + " against " + c.slot_data);
    EditionAdapter adapter;
    adapter.manifest = parsed(c.launch_manifest);
    adapter.fingerprint = "fp";
    auto checked = check_slot_manifest(adapter, parsed(c.slot_data));
    if (c.matches) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), "AP slot manifest does not match this Mossling seed");
    }
  }
}

}  // namespace
}  // namespace dovemark::mossling
