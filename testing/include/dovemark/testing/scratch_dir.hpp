#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it when the
// object goes. Each one gets a name of its own, so tests running side by side never share one.

#include <filesystem>
#include <string_view>

namespace dovemark::testing {

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace dovemark::testing
