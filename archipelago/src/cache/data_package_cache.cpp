#include "archipelago/cache/data_package_cache.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "archipelago/cache/atomic_file.hpp"
#include "archipelago/logging.hpp"
#include "archipelago/platform/environment.hpp"
#include "platform/files.hpp"
#include "runtime/blocking.hpp"

namespace archipelago {
namespace {

namespace fs = std::filesystem;

const std::shared_ptr<spdlog::logger>& log() {
  static const std::shared_ptr<spdlog::logger> logger = logging::logger("archipelago::cache");
  return logger;
}

constexpr std::size_t max_component = 255;

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Characters that Windows refuses in a file name (the separators among them), and the controls.
bool forbidden(unsigned char c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return c < 0x20;
  }
}

// Cuts at most `limit` bytes, never inside a UTF-8 sequence.
void truncate_utf8(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

// Windows drops trailing dots and spaces, which would make "a." the file "a"; it also turns "." and
// ".." into names of their own.
void replace_trailing_dots_and_spaces(std::string& text) {
  for (std::size_t i = text.size(); i-- > 0 && (text[i] == '.' || text[i] == ' ');) text[i] = '_';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Where the part of the name that Windows checks for a device name ends: before the first dot, with
// trailing spaces left out. Npos when that part is no reserved name.
std::size_t reserved_base_end(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view word : plain) {
    if (equals_ignoring_case(base, word)) return base.size();
  }
  // COM and LPT with a digit, or with a superscript one, two or three.
  static constexpr std::array<std::string_view, 13> numbers = {
      "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\u00B9", "\u00B2", "\u00B3"};
  for (const std::string_view port : {std::string_view("COM"), std::string_view("LPT")}) {
    if (base.size() < 4 || !equals_ignoring_case(base.substr(0, 3), port)) continue;
    for (const std::string_view n : numbers) {
      if (base.substr(3) == n) return base.size();
    }
  }
  return std::string_view::npos;
}

// What one file read gave.
struct Loaded {
  enum class Outcome { Read, Unreadable, Unparsable } outcome;
  protocol::GameData data;
  std::string error;
};

struct Stored {
  enum class Outcome { Written, DirectoryFailed, WriteFailed } outcome;
  std::string error;
};

}  // namespace

std::expected<fs::path, CacheLocationError> cache_root() {
  const std::optional<std::string> local = platform::environment_variable("LOCALAPPDATA");
  if (local && !local->empty()) return utf8_path(*local) / "Archipelago" / "Cache";
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  if (ec || current.empty()) return std::unexpected(CacheLocationError{ec});
  return current / "Archipelago" / "Cache";
}

fs::path data_package_dir(const fs::path& root) {
  return root / "datapackage";
}

fs::path cache_file_path(const fs::path& dir, std::string_view game, std::string_view checksum) {
  return dir / utf8_path(sanitise_file_name(game)) /
         utf8_path(sanitise_file_name(fmt::format("{}.json", checksum)));
}

std::string sanitise_file_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += forbidden(static_cast<unsigned char>(c)) ? '_' : c;
  truncate_utf8(out, max_component);
  replace_trailing_dots_and_spaces(out);
  if (const std::size_t end = reserved_base_end(out); end != std::string_view::npos) {
    out.insert(end, "_");
    truncate_utf8(out, max_component);
    replace_trailing_dots_and_spaces(out);
  }
  if (out.empty()) out = "_";
  return out;
}

std::string display_path(const fs::path& path) {
  fs::path shown = path;
  shown.make_preferred();
  const std::u8string text = shown.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

boost::asio::awaitable<DataPackages> load_cached_data_packages(fs::path dir, DataPackageChecksums checksums) {
  // Every file is read and parsed in one job on the blocking pool, one after another in the map's
  // order: a room of many games costs one wait, not one per game. The job owns only the paths; the
  // log lines are written here, in the same order, once its results are back.
  std::vector<fs::path> files;
  files.reserve(checksums.size());
  for (const auto& [game, checksum] : checksums) files.push_back(cache_file_path(dir, game, checksum));
  // (The work is a named local: GCC 12 destroys a lambda temporary of a co_await expression twice.)
  auto read_all = [files = std::move(files)] {
    // The name table is sized once for every file, as for a room's packages in one frame, rather
    // than grown file by file. A file whose size cannot be had (gone, or no regular file) adds none.
    std::uintmax_t bytes_in_all = 0;
    for (const fs::path& file : files) {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(file, ec);
      if (!ec) bytes_in_all += size;
    }
    expect_names(static_cast<std::size_t>(bytes_in_all / protocol::package_bytes_per_name));
    std::vector<Loaded> results;
    results.reserve(files.size());
    std::string bytes;
    for (const fs::path& file : files) {
      if (const std::error_code ec = platform::read_file(file, bytes)) {
        results.push_back(Loaded{Loaded::Outcome::Unreadable, {}, ec.message()});
        continue;
      }
      auto data = protocol::read_game_data(bytes);
      if (!data) {
        results.push_back(Loaded{Loaded::Outcome::Unparsable, {}, data.error().message()});
      } else {
        results.push_back(Loaded{Loaded::Outcome::Read, std::move(*data), {}});
      }
    }
    return results;
  };
  std::vector<Loaded> results = co_await runtime::run_blocking(std::move(read_all));
  DataPackages loaded;
  std::size_t at = 0;
  for (auto& [game, checksum] : checksums) {
    Loaded& result = results[at++];
    switch (result.outcome) {
      case Loaded::Outcome::Unreadable:
        log()->error("Missing or unreadable cache for {}: {}", game.view(), result.error);
        break;
      case Loaded::Outcome::Unparsable:
        log()->error("Failed to deserialize cached data package for {}: {}", game.view(), result.error);
        break;
      case Loaded::Outcome::Read:
        // A file of another checksum is an older package: it counts as missing.
        if (result.data.checksum == checksum) loaded.insert_or_assign(game, std::move(result.data));
        break;
    }
  }
  co_return loaded;
}

std::vector<std::string> missing_games(const DataPackageChecksums& checksums, const DataPackages& loaded) {
  std::vector<std::string> missing;
  for (const auto& [game, checksum] : checksums) {
    if (!loaded.contains(game)) missing.emplace_back(game.str());
  }
  return missing;
}

boost::asio::awaitable<void> store_data_packages(fs::path dir, std::shared_ptr<const DataPackages> received) {
  // As with loading: one job writes every package in the map's order, and the log lines follow here.
  struct Target {
    const protocol::GameData* data;
    fs::path game_dir;
    fs::path file;
  };
  std::vector<Target> targets;
  targets.reserve(received->size());
  for (const auto& [game, data] : *received) {
    fs::path game_dir = dir / utf8_path(sanitise_file_name(game));
    // The name comes from the package itself, not from what the room announced.
    fs::path file = game_dir / utf8_path(sanitise_file_name(fmt::format("{}.json", data.checksum)));
    targets.push_back(Target{&data, std::move(game_dir), std::move(file)});
  }
  auto write_all = [received, targets] {
    std::vector<Stored> results;
    results.reserve(targets.size());
    std::string bytes;
    for (const Target& target : targets) {
      std::error_code ec;
      fs::create_directories(target.game_dir, ec);
      if (ec) {
        results.push_back(Stored{Stored::Outcome::DirectoryFailed, ec.message()});
        continue;
      }
      // Writing into memory never fails.
      bytes.clear();
      bytes.reserve(128);
      protocol::write_game_data(*target.data, bytes);
      if (auto written = write_file_atomic(target.file, bytes); !written) {
        results.push_back(Stored{Stored::Outcome::WriteFailed, written.error().text});
      } else {
        results.push_back(Stored{Stored::Outcome::Written, {}});
      }
    }
    return results;
  };
  const std::vector<Stored> results = co_await runtime::run_blocking(std::move(write_all));
  for (std::size_t i = 0; i < results.size(); ++i) {
    switch (results[i].outcome) {
      case Stored::Outcome::DirectoryFailed:
        log()->error("Failed to create cache directory {}: {}", display_path(targets[i].game_dir),
                     results[i].error);
        break;
      case Stored::Outcome::WriteFailed:
        log()->error("Failed to write cached data package to {}: {}", display_path(targets[i].file),
                     results[i].error);
        break;
      case Stored::Outcome::Written:
        break;
    }
  }
}

}  // namespace archipelago
