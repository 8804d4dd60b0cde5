#include "runtime/step.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace archipelago::runtime {
namespace {

namespace asio = boost::asio;

class StepService : public asio::execution_context::service {
 public:
  using key_type = StepService;
  static inline asio::execution_context::id id;

  explicit StepService(asio::execution_context& context) : service(context) {}

  std::uint64_t step = 0;
  std::optional<std::chrono::steady_clock::time_point> began;
  // How long this step may wait for its own jobs, and how long it has waited for them.
  std::chrono::steady_clock::duration job_allowance{};
  std::chrono::steady_clock::duration job_waited{};
  std::vector<std::function<void()>> resumes;

 private:
  void shutdown() override { resumes.clear(); }
};

}  // namespace

void poll_step_until(asio::io_context& io, const std::function<bool()>& done) {
  auto& service = asio::use_service<StepService>(io);
  ++service.step;
  service.began = std::chrono::steady_clock::now();
  service.job_allowance =
      done ? std::chrono::steady_clock::duration(own_work_wait) : std::chrono::steady_clock::duration::zero();
  service.job_waited = {};
  struct Ended {
    StepService& service;
    ~Ended() { service.began.reset(); }
  } ended{service};
  // A resume may put work off again, for the step after this one.
  for (auto& resume : std::exchange(service.resumes, {})) resume();
  if (io.stopped()) io.restart();
  io.poll();
  if (!done) return;
  while (!done()) {
    const auto left = step_wait_left(io);
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    // None run and the context stopped: it has no work left to wait for.
    if (io.run_one_for(left) == 0 && io.stopped()) break;
  }
}

void poll_step(asio::io_context& io) {
  poll_step_until(io, {});
}

std::chrono::steady_clock::duration step_wait_left(asio::io_context& io) {
  const auto elapsed = step_elapsed(io);
  if (!elapsed) return {};
  const auto& service = asio::use_service<StepService>(io);
  return std::max<std::chrono::steady_clock::duration>(step_wait - (*elapsed - service.job_waited),
                                                       std::chrono::steady_clock::duration::zero());
}

bool job_done_within_step(asio::io_context& io,
                          const std::function<bool(std::chrono::steady_clock::duration)>& ready) {
  auto& service = asio::use_service<StepService>(io);
  const auto elapsed = step_elapsed(io);
  if (!elapsed) return ready({});
  // Past the allowance the step waits only as it would for a peer, so that it still ends.
  const auto allowance_left = service.job_allowance - *elapsed;
  if (allowance_left <= std::chrono::steady_clock::duration::zero()) return ready(step_wait_left(io));
  const auto start = std::chrono::steady_clock::now();
  const bool done = ready(allowance_left);
  service.job_waited += std::chrono::steady_clock::now() - start;
  return done;
}

void at_next_step(asio::io_context& io, std::function<void()> resume) {
  asio::use_service<StepService>(io).resumes.push_back(std::move(resume));
}

std::uint64_t step_number(asio::io_context& io) {
  return asio::use_service<StepService>(io).step;
}

std::optional<std::chrono::steady_clock::duration> step_elapsed(asio::io_context& io) {
  const auto& began = asio::use_service<StepService>(io).began;
  if (!began) return std::nullopt;
  return std::chrono::steady_clock::now() - *began;
}

}  // namespace archipelago::runtime
