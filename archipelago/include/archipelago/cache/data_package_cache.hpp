#pragma once
// The on-disk cache of data packages: one file per game and checksum, each holding one GameData as
// compact JSON, so that a reconnect, or a later session with the same games, downloads nothing.
//
//   <root>/datapackage/<sanitised game>/<sanitised "<checksum>.json">
//
// The root is the connection's cache folder when given, else "<LOCALAPPDATA>/Archipelago/Cache", or
// "Archipelago/Cache" under the current directory when LOCALAPPDATA is not set. Cache problems are
// logged (target "archipelago::cache", error level) and never stop a connection.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "archipelago/name.hpp"
#include "archipelago/protocol/game_data.hpp"

namespace archipelago {

// The checksum the room announces for each game.
using DataPackageChecksums = std::unordered_map<Name, std::string>;

// Neither LOCALAPPDATA nor the current directory can be determined: there is no cache location.
struct CacheLocationError {
  std::error_code cause;  // why the current directory could not be read
  std::string message() const { return "failed to determine current working directory"; }
};

// The default root of the cache. A set but empty LOCALAPPDATA counts as not set.
std::expected<std::filesystem::path, CacheLocationError> cache_root();
inline std::expected<std::filesystem::path, CacheLocationError> default_cache_root() {
  return cache_root();
}

std::filesystem::path data_package_dir(const std::filesystem::path& root);

// The file of one game's package with one checksum.
std::filesystem::path cache_file_path(const std::filesystem::path& data_package_dir, std::string_view game,
                                      std::string_view checksum);

// One path component for any text, the same for the same text: never empty, at most 255 bytes, no
// separator, not "." or "..", none of the names Windows reserves, nothing Windows forbids in a file
// name; "_" stands for what had to go.
std::string sanitise_file_name(std::string_view text);

// Reads the package of every game of `checksums`, one file at a time in one job on the blocking pool
// (so the connect waits once, whatever the number of games), and keeps those whose own checksum is
// the announced one. An unreadable or unparsable file is logged and
// skipped; a file of another checksum is skipped silently.
boost::asio::awaitable<DataPackages> load_cached_data_packages(std::filesystem::path data_package_dir,
                                                               DataPackageChecksums checksums);

// The games of `checksums` that `loaded` lacks, in the iteration order of `checksums`.
std::vector<std::string> missing_games(const DataPackageChecksums& checksums, const DataPackages& loaded);

// Writes every received package to its file (named by the package's own checksum), one at a time in
// one job on the blocking pool, replacing each file atomically. Failures are logged and skipped. The packages
// are shared with the pool's tasks, which may outlive an abandoned caller.
boost::asio::awaitable<void> store_data_packages(std::filesystem::path data_package_dir,
                                                 std::shared_ptr<const DataPackages> received);

// A path as log lines show it: the platform's own form, as UTF-8.
std::string display_path(const std::filesystem::path& path);

}  // namespace archipelago
