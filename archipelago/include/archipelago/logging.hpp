#pragma once
// Log targets of this library. Every module logs under a logger of its own, named after the module.
// No logger writes anywhere by default: all of them feed one shared sink that holds no sinks of its
// own, and nothing ever goes to standard output. Tests attach a sink of their own with attach_sink.

#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace archipelago::logging {

// The logger of one module ("archipelago::socket", "archipelago::cache", ...). Created on first use;
// the same name always gives the same logger.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Routes every module's records to `sink` and lowers every logger's level to trace, so that each
// record reaches it. Used by tests; the program never calls it.
void attach_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void detach_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Replaces spdlog's default logger (which would write to standard output) with one that writes
// nowhere. Called once at program start.
void silence_default_logger();

}  // namespace archipelago::logging
