/*
 * Keeps a pointer to the newest live FrameProbe, so widgets can record items without being handed
 * one.
 */
#include "probe.hpp"

namespace dovemark::gui {
namespace {
FrameProbe* active = nullptr;
}

FrameProbe::FrameProbe() {
  active = this;
}

FrameProbe::~FrameProbe() {
  // An older probe that ends must not silence a newer one.
  if (active == this) active = nullptr;
}

namespace detail {
void record_shown(ShownItem item) {
  if (active) active->items.push_back(std::move(item));
}
bool probing() noexcept {
  return active != nullptr;
}
}  // namespace detail

}  // namespace dovemark::gui
