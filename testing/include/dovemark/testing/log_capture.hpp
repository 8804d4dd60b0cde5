#pragma once
// Captures what the library logs, for tests that check log lines. Attach for the length of a test:
//
//   dovemark::testing::LogCapture log;   // attached until it goes out of scope
//   EXPECT_TRUE(log.contains("Awaiting RoomInfo..."));

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "archipelago/logging.hpp"

namespace dovemark::testing {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Line {
    std::string logger;
    spdlog::level::level_enum level;
    std::string text;
  };

  std::vector<Line> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                      std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<Line> lines_;
};

class LogCapture {
 public:
  LogCapture() { archipelago::logging::attach_sink(sink_); }
  ~LogCapture() { archipelago::logging::detach_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CaptureSink::Line> lines() const { return sink_->lines(); }
  // The texts of the lines that begin with `prefix`, in order.
  std::vector<std::string> starting_with(std::string_view prefix) const {
    std::vector<std::string> found;
    for (auto& line : sink_->lines()) {
      if (line.text.starts_with(prefix)) found.push_back(std::move(line.text));
    }
    return found;
  }
  // How many lines hold `needle`.
  std::size_t count(std::string_view needle) const {
    std::size_t n = 0;
    for (const auto& line : sink_->lines()) n += line.text.find(needle) != std::string::npos;
    return n;
  }
  bool contains(std::string_view needle) const { return count(needle) > 0; }
  // Forgets what has been captured so far.
  void clear() { sink_->clear(); }

 private:
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
};

}  // namespace dovemark::testing
