/*
 * Changes an environment variable for the life of an object: the initialiser list reads the old
 * value before the body sets the new one, and the destructor restores it.
 */
#include "dovemark/testing/environment.hpp"

#include "archipelago/platform/environment.hpp"
#include "platform/environment.hpp"

namespace dovemark::testing {

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_value_(archipelago::platform::environment_variable(name_.c_str())) {
  platform::set_environment(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() {
  platform::set_environment(name_, old_value_);
}

}  // namespace dovemark::testing
