/*
 * Hands out one spdlog logger per target name, all writing to a single shared dist_sink, so a sink
 * attached later also reaches loggers that already exist. One registry holds the loggers, the
 * shared sink, the level and the number of attached sinks, and its mutex guards them. Attaching a
 * sink sets the loggers to trace level, and the detach that brings the count to zero turns them
 * off.
 */
#include "archipelago/logging.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace archipelago::logging {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> shared = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  // Off until a sink is attached, so that no record is even formatted in the program.
  spdlog::level::level_enum level = spdlog::level::off;
  std::size_t attached = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto created = std::make_shared<spdlog::logger>(std::string(target), r.shared);
  // Without this a logger created after a sink was attached would start at spdlog's default level,
  // info, and drop debug and trace records.
  created->set_level(r.level);
  r.loggers.emplace(std::string(target), created);
  return created;
}

void attach_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.shared->add_sink(std::move(sink));
  ++r.attached;
  r.level = spdlog::level::trace;
  for (auto& [name, l] : r.loggers) l->set_level(r.level);
}

void detach_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.shared->remove_sink(sink);
  // With two sinks attached the first detach leaves the count at 1 and the level at trace; the
  // second reaches 0 and switches off.
  if (r.attached > 0 && --r.attached == 0) {
    r.level = spdlog::level::off;
    for (auto& [name, l] : r.loggers) l->set_level(r.level);
  }
}

void silence_default_logger() {
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", spdlog::sinks_init_list{}));
}

}  // namespace archipelago::logging
