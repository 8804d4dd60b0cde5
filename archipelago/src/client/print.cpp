/*
 * Gives a print message's parts whatever its kind, and flattens them to plain text by joining each
 * part's alias, name or literal text in order.
 */
#include "archipelago/client/print.hpp"

#include <type_traits>

namespace archipelago {

const PrintMessage::Parts& PrintMessage::parts() const noexcept {
  return std::visit([](const auto& kind) -> const Parts& { return kind.parts; }, value);
}

std::string PrintMessage::text() const {
  std::string out;
  for (const TextPart& part : parts()) {
    std::visit(
        [&out](const auto& kind) {
          using T = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<T, TextPart::Player>) {
            out += kind.player->alias;
          } else if constexpr (std::is_same_v<T, TextPart::Item>) {
            out += kind.item.name.view();
          } else if constexpr (std::is_same_v<T, TextPart::Location>) {
            out += kind.location.name.view();
          } else {
            // Part kinds other than the three above land here and must have a `text` member, or
            // this won't compile.
            out += kind.text;
          }
        },
        part.value);
  }
  return out;
}

}  // namespace archipelago
