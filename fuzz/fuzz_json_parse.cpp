// Feeds arbitrary bytes to the JSON reader. Beyond not crashing, it checks that skipping a value
// accepts and rejects exactly what reading it does, that an error names a place inside the text, and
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
  check(parsed.has_value() == skipped.has_value());

  if (!parsed) {
    const json::Error& error = parsed.error();
    check(error.text == skipped.error().text && error.position == skipped.error().position);
    check(error.position.has_value() && error.position->line >= 1 && error.position->column >= 1);
    check(error.position->column <= size + 1);
    return 0;
  }
  const auto again = json::parse(json::to_string(*parsed));
  check(again.has_value() && *again == *parsed);
  return 0;
}
