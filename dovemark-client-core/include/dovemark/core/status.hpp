#pragma once
// The status record the worker publishes to the main thread, and its JSON form (the snapshot file).
// Field order is the order of the JSON keys.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/enum.hpp>

#include "archipelago/json/writer.hpp"
#include "archipelago/record/declare.hpp"
#include "archipelago/record/write.hpp"
#include "dovemark/core/activity.hpp"
#include "dovemark/core/shared_list.hpp"

namespace dovemark::core {

enum class ProcessState : std::uint8_t { Waiting, Attaching, Attached, Lost };
BOOST_DESCRIBE_ENUM(ProcessState, Waiting, Attaching, Attached, Lost)

enum class ApState : std::uint8_t { Disconnected, Connecting, Authenticated, Reconnecting };
BOOST_DESCRIBE_ENUM(ApState, Disconnected, Connecting, Authenticated, Reconnecting)

enum class DeliveryState : std::uint8_t {
  NotArmed,
  WaitingForGameplay,
  InitializingInventory,
  Ready,
  CommandPending,
  Blocked,
  Parked,
};
BOOST_DESCRIBE_ENUM(DeliveryState, NotArmed, WaitingForGameplay, InitializingInventory, Ready, CommandPending,
                    Blocked, Parked)

struct Victory {
  std::string goal;
  std::uint64_t completed_at_ms = 0;
  std::optional<std::uint64_t> elapsed_seconds;
  std::optional<std::uint32_t> checks_completed;
  std::optional<std::uint32_t> checks_total;
  std::optional<std::uint32_t> received_items;
  std::optional<std::uint32_t> sent_items;
  std::optional<std::uint32_t> deaths;
  std::optional<std::uint32_t> death_links;
  friend bool operator==(const Victory&, const Victory&) = default;
};
ARCHIPELAGO_RECORD(Victory, (goal, completed_at_ms, elapsed_seconds, checks_completed, checks_total,
                             received_items, sent_items, deaths, death_links))

struct LocationProgress {
  std::uint32_t checked = 0;
  std::uint32_t total = 0;
  friend bool operator==(const LocationProgress&, const LocationProgress&) = default;
};
ARCHIPELAGO_RECORD(LocationProgress, (checked, total))

struct UncheckedLocation {
  std::string name;
  std::optional<std::string> region;
  friend bool operator==(const UncheckedLocation&, const UncheckedLocation&) = default;
};
ARCHIPELAGO_RECORD(UncheckedLocation, (name, region))

struct TrackerRegion {
  std::string name;
  std::uint32_t checked = 0;
  std::uint32_t total = 0;
  std::vector<std::string> in_logic;
  std::vector<std::string> quest;
  std::optional<std::string> needs;
  friend bool operator==(const TrackerRegion&, const TrackerRegion&) = default;
};
ARCHIPELAGO_RECORD(TrackerRegion, (name, checked, total, in_logic, quest, needs))

// Whether a further hint can be asked for. Written as the bare string "Available", or as
// {"Exhausted": {"report_url": ...}}.
struct HintOffer {
  struct Available {
    friend bool operator==(const Available&, const Available&) = default;
  };
  struct Exhausted {
    std::string report_url;
    friend bool operator==(const Exhausted&, const Exhausted&) = default;
  };
  std::variant<Available, Exhausted> offer;
  friend bool operator==(const HintOffer&, const HintOffer&) = default;
};

struct TrackerState {
  std::vector<TrackerRegion> regions;
  std::vector<std::string> hints;
  std::optional<std::uint32_t> hints_used;
  std::optional<HintOffer> hint_offer;
  friend bool operator==(const TrackerState&, const TrackerState&) = default;
};
ARCHIPELAGO_RECORD(TrackerState, (regions, hints, hints_used, hint_offer))

struct LedgerCounts {
  std::uint32_t queued = 0;
  std::uint32_t delivered = 0;
  std::optional<std::uint32_t> storage_routed;
  std::uint32_t parked = 0;
  friend bool operator==(const LedgerCounts&, const LedgerCounts&) = default;
};
ARCHIPELAGO_RECORD(LedgerCounts, (queued, delivered, storage_routed, parked))

struct BlockedEntry {
  std::uint64_t index = 0;
  std::string item_name;
  std::string reason;
  friend bool operator==(const BlockedEntry&, const BlockedEntry&) = default;
};
ARCHIPELAGO_RECORD(BlockedEntry, (index, item_name, reason))

// One step's values: every field of the status record except revision, activity and stale. The
// status record is built on it, so the field list stands once and an update is one assignment.
struct StatusUpdateRecord {
  ProcessState process = ProcessState::Waiting;
  ApState ap = ApState::Disconnected;
  DeliveryState delivery = DeliveryState::NotArmed;
  std::optional<std::string> delivery_detail;
  std::optional<std::string> server;
  std::optional<std::string> slot;
  std::optional<std::string> seed;
  std::optional<std::string> version;
  std::optional<std::string> goal;
  std::optional<bool> go_mode;
  std::optional<Victory> victory;
  std::optional<LocationProgress> locations;
  // Shared between the worker's record and the published copies while it does not change.
  SharedList<UncheckedLocation> unchecked_locations;
  std::optional<TrackerState> tracker;
  std::optional<std::uint32_t> game_pid;
  bool tracker_only = false;
  bool observer_only = false;
  LedgerCounts ledger;
  std::vector<BlockedEntry> blocked;
  std::optional<std::string> save_identity;
  bool gameplay_ready = false;
  std::optional<std::uint64_t> receive_cursor;
  friend bool operator==(const StatusUpdateRecord&, const StatusUpdateRecord&) = default;
};
ARCHIPELAGO_RECORD(StatusUpdateRecord,
                   (process, ap, delivery, delivery_detail, server, slot, seed, version, goal, go_mode,
                    victory, locations, unchecked_locations, tracker, game_pid, tracker_only, observer_only,
                    ledger, blocked, save_identity, gameplay_ready, receive_cursor))

// The status record. Its JSON form puts `revision` first, then the step's fields in their order, then
// `activity` and `stale` (see the record writer specialisation below).
struct ClientStatus : StatusUpdateRecord {
  std::uint64_t revision = 0;
  // Shared like unchecked_locations: a publish that added no line copies none.
  ActivityLog activity;
  bool stale = false;
  friend bool operator==(const ClientStatus&, const ClientStatus&) = default;
};

// Applies one step's values to the worker's record (counting the revision, clearing stale, leaving
// the activity log alone) and returns a copy of the result for publishing.
ClientStatus apply_status_update(ClientStatus& status, StatusUpdateRecord record);

inline void push_activity(ClientStatus& status, ActivityEntry entry, std::uint64_t capacity) {
  push_activity(status.activity, std::move(entry), capacity);
}

// The record as one JSON object; with a pretty writer this is the snapshot file's text. Writing into
// memory cannot fail.
void write_status_json(const ClientStatus& status, archipelago::json::Writer& writer);

// The snapshot file's text: the pretty form, no line feed at the end.
std::string status_json_pretty(const ClientStatus& status);

}  // namespace dovemark::core

template <>
struct archipelago::record::Codec<dovemark::core::HintOffer> {
  static void write(archipelago::json::Writer& w, const dovemark::core::HintOffer& offer);
};

template <>
struct archipelago::record::Codec<dovemark::core::ClientStatus> {
  static void write(archipelago::json::Writer& w, const dovemark::core::ClientStatus& status);
};

// observer_only is written only when set.
template <>
inline constexpr archipelago::record::Omit
    archipelago::record::omit<&dovemark::core::StatusUpdateRecord::observer_only> =
        archipelago::record::Omit::WhenFalse;
