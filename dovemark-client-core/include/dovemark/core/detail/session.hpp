/*
 * Carries the calls of one session step from code that does not know the adapter's type to the
 * adapter itself. ApSession::step wraps the adapter in a hooks object on its stack and hands it to
 * step_with as the abstract base, so only this thin layer is instantiated for each adapter type.
 * Results and error texts pass back unchanged.
 */
#pragma once
// The session step works on the edition's adapter through this one interface, so that the step itself
// is compiled once; AdapterHooksFor forwards to the adapter's own functions.

#include <expected>
#include <span>
#include <string>

#include "archipelago/client/client.hpp"
#include "archipelago/client/event.hpp"
#include "archipelago/json/value.hpp"
#include "dovemark/core/delivery.hpp"

namespace dovemark::core::detail {

class AdapterHooks {
 public:
  virtual void set_history_ready(bool ready) = 0;
  virtual AdapterStatus status() const = 0;
  virtual std::expected<void, std::string> check_manifest(
      const archipelago::json::Value& slot_data) const = 0;
  virtual std::expected<SaveIdentity, std::string> pair(const SessionIdentity& identity,
                                                        const archipelago::json::Value& slot_data) = 0;
  virtual std::expected<void, std::string> tick(archipelago::Client& client,
                                                std::span<const archipelago::Event> events) = 0;

 protected:
  // Protected and not virtual: nobody can delete an adapter through this interface, and the hooks
  // object is destroyed as its own final type.
  ~AdapterHooks() = default;
};

template <class A>
class AdapterHooksFor final : public AdapterHooks {
 public:
  // Keeps a reference only, so the adapter must outlive the hooks.
  explicit AdapterHooksFor(A& adapter) noexcept : adapter_(adapter) {}

  void set_history_ready(bool ready) override { adapter_.history_ready = ready; }
  // In a const method the reference member still gives a mutable A, so the cast is what holds the
  // adapter's function to read-only access. The unqualified name is found beside the adapter's
  // type when the template is instantiated.
  AdapterStatus status() const override { return adapter_status(static_cast<const A&>(adapter_)); }
  std::expected<void, std::string> check_manifest(const archipelago::json::Value& slot_data) const override {
    return check_slot_manifest(static_cast<const A&>(adapter_), slot_data);
  }
  std::expected<SaveIdentity, std::string> pair(const SessionIdentity& identity,
                                                const archipelago::json::Value& slot_data) override {
    return send_pair(adapter_, identity, slot_data);
  }
  std::expected<void, std::string> tick(archipelago::Client& client,
                                        std::span<const archipelago::Event> events) override {
    return send_tick(adapter_, client, events);
  }

 private:
  A& adapter_;
};

}  // namespace dovemark::core::detail
