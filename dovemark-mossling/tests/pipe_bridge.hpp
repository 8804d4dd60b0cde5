#pragma once
// Test helper: a native bridge whose replies come through a pipe held by the test.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "dovemark/mossling/bridge.hpp"

namespace dovemark::mossling {

// Replies are written ahead of the call (the pipe buffers them); requests are collected for reading
// back afterwards.
class PipeBridge {
 public:
  PipeBridge() {
    auto pipe = open_pipe();
    if (!pipe) std::abort();
    reply_write_ = std::move(pipe->write_end);
    bridge.output = std::make_unique<CollectingSink>(requests_);
    bridge.input = std::make_unique<BufferedReader>(std::move(pipe->read_end));
  }

  void feed(std::string_view bytes) { ASSERT_TRUE(reply_write_->write_all(bytes)); }
  void close_replies() { reply_write_.reset(); }
  std::string requests() const { return *requests_; }

  NativeBridge bridge;

 private:
  class CollectingSink final : public ByteSink {
   public:
    explicit CollectingSink(std::shared_ptr<std::string> out) : out_(std::move(out)) {}
    std::expected<void, std::string> write_all(std::string_view bytes) override {
      out_->append(bytes);
      return {};
    }
    std::expected<void, std::string> flush() override { return {}; }

   private:
    std::shared_ptr<std::string> out_;
  };

  std::unique_ptr<ByteSink> reply_write_;
  std::shared_ptr<std::string> requests_ = std::make_shared<std::string>();
};

}  // namespace dovemark::mossling
