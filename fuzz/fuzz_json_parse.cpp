// Feeds arbitrary bytes to the JSON reader. Beyond not crashing, it checks that skipping a value
// accepts and rejects exactly what reading it does (but for the nesting limit, which only reading
// holds), that an error names a place inside the text, and
// that an accepted text written back out parses to an equal value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"

namespace json = archipelago::json;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = json::parse(text);

  json::Reader skipper(text);
  auto skipped = skipper.skip_value();
  if (skipped) skipped = skipper.finish();
  const auto inside = [size](const json::Error& error) {
    check(error.position.has_value() && error.position->line >= 1 && error.position->column >= 1);
    check(error.position->column <= size + 1);
  };

  if (!parsed) {
    const json::Error& error = parsed.error();
    inside(error);
    // Skipping checks the syntax whatever the depth: past the nesting limit that stops reading, it
    // goes on to the end or to a later syntax error.
    if (error.text == json::syntax::recursion_limit) {
      if (!skipped) inside(skipped.error());
      return 0;
    }
    check(!skipped && error.text == skipped.error().text && error.position == skipped.error().position);
    return 0;
  }
  check(skipped.has_value());
  const auto again = json::parse(json::to_string(*parsed));
  check(again.has_value() && *again == *parsed);
  return 0;
}
