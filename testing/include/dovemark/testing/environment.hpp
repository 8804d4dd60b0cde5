#pragma once
// An environment variable set (or, given nullopt, removed) for the lifetime of the object, then put
// back as it was; the change is seen by the C runtime's getenv and, on Windows, by the wide
// environment functions alike.

#include <optional>
#include <string>

namespace dovemark::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_value_;
};

}  // namespace dovemark::testing
