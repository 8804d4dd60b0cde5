/*
 * Exercises the on-disk cache of data packages at three levels: turning names into paths,
 * replacing one file whole, and storing or loading a set of packages through coroutines. The
 * coroutine tests go through run(), which drives a private io_context until the task has finished,
 * and then compare the files on disk with the captured log. Tests that write files work in a
 * scratch directory of their own, so none sees another's cache. A package that cannot be used must
 * end up among the missing games, and a failure of one game must not stop the rest.
 */
#include "archipelago/cache/data_package_cache.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "archipelago/cache/atomic_file.hpp"
#include "dovemark/testing/environment.hpp"
#include "dovemark/testing/host.hpp"
#include "dovemark/testing/log_capture.hpp"
#include "dovemark/testing/scratch_dir.hpp"
#include "dovemark/testing/shared_read.hpp"
#include "dovemark/testing/system_text.hpp"

namespace archipelago {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// A fresh directory under the system's temporary directory, removed afterwards.
std::string file_text(const fs::path& path) {
  // Binary mode keeps Windows from translating line ends, so comparisons see the exact bytes. A
  // file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent directories first, so a test can name a file in a game directory that does not
// exist yet. The temporary stream closes at the end of its statement, so the bytes are written out
// before the caller goes on.
void put_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs a cache coroutine on a context polled the way the worker polls it.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> result;
  // An exception from the coroutine is rethrown inside the handler, leaves through io.poll() and
  // so reaches the calling test.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(value));
  });
  while (!result) {
    io.poll();
    // A context that runs out of work stops itself, and polling a stopped one runs nothing.
    // Without the restart, work that arrives later would never be handled and the loop would not
    // end.
    if (io.stopped()) io.restart();
    std::this_thread::yield();
  }
  return std::move(*result);
}
void run(asio::awaitable<void> task) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    done = true;
  });
  while (!done) {
    io.poll();
    if (io.stopped()) io.restart();
    std::this_thread::yield();
  }
}

// The location's id is the item's plus 100: the default gives Sword 1 and Cave 101, a first_id of
// 7 gives 7 and 107.
protocol::GameData package(std::string checksum, std::int64_t first_id = 1) {
  protocol::GameData data;
  data.item_name_to_id.emplace(Name("Sword"), first_id);
  data.location_name_to_id.emplace(Name("Cave"), first_id + 100);
  data.checksum = std::move(checksum);
  return data;
}

TEST(CacheLocation, LocalAppDataElseTheCurrentDirectory) {
  {
    dovemark::testing::ScopedEnvironment local_app_data("LOCALAPPDATA", "/some/where");
    auto root = cache_root();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, fs::path("/some/where") / "Archipelago" / "Cache");
    EXPECT_EQ(cache_file_path(data_package_dir(*root), "A Game", "abc"),
              fs::path("/some/where/Archipelago/Cache/datapackage/A Game/abc.json"));
  }
  // An unset variable and one set to the empty string must both fall back to the current
  // directory.
  for (const bool set_empty : {false, true}) {
    dovemark::testing::ScopedEnvironment local_app_data(
        "LOCALAPPDATA", set_empty ? std::optional<std::string>("") : std::nullopt);
    auto root = cache_root();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, fs::current_path() / "Archipelago" / "Cache");
  }
}

// Forbidden and control characters, and dots or spaces at the end, each become one underscore. A
// device name gets its underscore after the stem, in either case of letters: "con.json" becomes
// "con_.json", while COM10 and CONSOLE are no device names and stay. The row with an embedded NUL
// passes its length of 8, since the literal alone would end at the NUL.
TEST(CacheLocation, FileNamesAreSafeComponents) {
  const struct {
    std::string_view text;
    std::string_view component;
  } cases[] = {
      {"Mossling Randomizer", "Mossling Randomizer"},
      {"a:b/c\\d?e*f<g>h|i\"j", "a_b_c_d_e_f_g_h_i_j"},
      {std::string_view("nul\0tab\t", 8), "nul_tab_"},
      {"", "_"},
      {".", "_"},
      {"..", "__"},
      {"name. ", "name__"},
      {"CON", "CON_"},
      {"con.json", "con_.json"},
      {"Aux .json", "Aux_ .json"},
      {"COM1", "COM1_"},
      {"lpt\u00B9.json", "lpt\u00B9_.json"},
      {"CONIN$", "CONIN$_"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"deadbeef.json", "deadbeef.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitise_file_name(c.text), c.component) << c.text;

  // Long names are cut to 255 bytes, never inside a character.
  const std::string long_ascii(300, 'x');
  EXPECT_EQ(sanitise_file_name(long_ascii), std::string(255, 'x'));
  // Each of the two last characters takes two bytes in UTF-8, so a cut at 255 would split the
  // first of them. It is dropped whole, which leaves 254.
  const std::string long_wide = std::string(254, 'x') + "\u00E9\u00E9";
  EXPECT_EQ(sanitise_file_name(long_wide), std::string(254, 'x'));
  // This is 256 bytes, one too many. The byte that stays at the end would be the dot, so it too
  // must come out as an underscore.
  EXPECT_EQ(sanitise_file_name(std::string(254, 'x') + ". "), std::string(254, 'x') + "_");
  // The underscore added after NUL counts towards the limit: 264 bytes come in and 255 go out.
  EXPECT_EQ(sanitise_file_name("NUL." + std::string(260, 'y')).size(), 255u);
}

TEST(AtomicFile, ReplacesWholeAndReportsFailures) {
  dovemark::testing::ScratchDir dir{"dovemark-cache"};
  const fs::path target = dir.path() / "snapshot.json";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  ASSERT_TRUE(write_file_atomic(target, "second, longer"));
  EXPECT_EQ(file_text(target), "second, longer");
  // Nothing but the target is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // Appending an empty path leaves a trailing separator and therefore no file name, which is
  // refused with an error.
  auto no_name = write_file_atomic(dir.path() / "", "x");
  ASSERT_FALSE(no_name);
  EXPECT_THAT(no_name.error().text, StartsWith("write_file_atomic path must have a basename, was "));

  // The writer does not create missing directories; its caller has to. The system words the error,
  // so the expected text comes from a helper.
  auto no_dir = write_file_atomic(dir.path() / "missing" / "file.json", "x");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().text, dovemark::testing::missing_directory_error_text());
}

// Two writers replacing the same file over and over while a reader watches: every read sees one
// writer's whole content. The reader opens the file as the cache's own reader does. (Windows may
// refuse an open while a rename is under way; such a read sees nothing, which is no torn file.)
TEST(AtomicFile, ConcurrentWritersLeaveOneWholeFile) {
  // Wine refuses to replace a file while any handle is open on it, whatever its sharing, so a reader
  // in a loop starves the writers there.
  if (dovemark::testing::running_under_wine()) GTEST_SKIP() << "Wine cannot replace a file that is open";
  dovemark::testing::ScratchDir dir{"dovemark-cache"};
  const fs::path target = dir.path() / "package.json";
  // The two contents differ in length as well as in letters, so a mix or a cut-off copy equals
  // neither.
  const std::string a(200'000, 'a');
  const std::string b(300'000, 'b');
  ASSERT_TRUE(write_file_atomic(target, a));
  std::atomic<bool> stop = false;
  std::atomic<int> failures = 0;
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 200; ++i) {
      if (!write_file_atomic(target, bytes)) ++failures;
    }
  };
  std::thread reader([&] {
    while (!stop) {
      const auto seen = dovemark::testing::read_file_shared(target);
      // Only a read that returned something is judged, since an open may be refused during a
      // rename. Torn reads and failed writes share one counter.
      if (seen && *seen != a && *seen != b) ++failures;
    }
  });
  std::thread first(writer, std::cref(a));
  std::thread second(writer, std::cref(b));
  first.join();
  second.join();
  // The reader is stopped only after both writers have finished, so it watches every replacement.
  // Joining it before setting the flag would wait forever.
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  // After 400 replacements the target is the only entry, so no intermediate file was left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DataPackageCache, StoresThenLoadsWhatMatches) {
  dovemark::testing::ScratchDir dir{"dovemark-cache"};
  const fs::path packages = data_package_dir(dir.path());
  dovemark::testing::LogCapture log;
  auto received = std::make_shared<DataPackages>();
  received->emplace(Name("Game: One?"), package("c1"));
  received->emplace(Name("Two"), package("c2", 7));
  run(store_data_packages(packages, received));
  EXPECT_TRUE(log.lines().empty());
  // The whole text is compared, which fixes the order of the fields and the compact form. The
  // colon and question mark of the game's name are underscores in the directory name only.
  EXPECT_EQ(file_text(packages / "Game_ One_" / "c1.json"),
            R"({"item_name_to_id":{"Sword":1},"location_name_to_id":{"Cave":101},"checksum":"c1"})");

  // The room now announces c3 for "Two", and c3's file holds the package of checksum c2: it counts as
  // missing, without a log line. "Three" has no file at all.
  fs::copy_file(packages / "Two" / "c2.json", packages / "Two" / "c3.json");
  const DataPackageChecksums checksums = {
      {Name("Game: One?"), "c1"}, {Name("Two"), "c3"}, {Name("Three"), "c4"}};
  DataPackages loaded = run(load_cached_data_packages(packages, checksums));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at(Name("Game: One?")), package("c1"));
  // Both kinds of absence count here: the file with the wrong checksum and the file that does not
  // exist. Only the second leaves a log line.
  const auto missing = missing_games(checksums, loaded);
  EXPECT_THAT(missing, testing::UnorderedElementsAre("Two", "Three"));
  EXPECT_THAT(log.starting_with("Missing or unreadable cache for "),
              ElementsAre(StartsWith("Missing or unreadable cache for Three: ")));
  EXPECT_TRUE(log.starting_with("Failed").empty());
}

TEST(DataPackageCache, BadFilesAreLoggedAndMissing) {
  dovemark::testing::ScratchDir dir{"dovemark-cache"};
  const fs::path packages = data_package_dir(dir.path());
  put_file(cache_file_path(packages, "Broken", "b"), R"({"item_name_to_id": {)");
  // This is valid JSON but no data package, so it fails on a missing field and not on syntax.
  put_file(cache_file_path(packages, "Other", "o"), R"({"cmd": "Print", "text": "hi"})");
  // A directory stands where the file should be, so the read itself fails and the game is logged
  // as unreadable, not as failing to parse.
  fs::create_directories(cache_file_path(packages, "Directory", "d"));
  dovemark::testing::LogCapture log;
  const DataPackageChecksums checksums = {
      {Name("Broken"), "b"}, {Name("Other"), "o"}, {Name("Directory"), "d"}};
  DataPackages loaded = run(load_cached_data_packages(packages, checksums));
  EXPECT_TRUE(loaded.empty());
  EXPECT_EQ(missing_games(checksums, loaded).size(), 3u);
  EXPECT_TRUE(
      log.contains("Failed to deserialize cached data package for Broken: EOF while parsing an object at "
                   "line 1 column 22"));
  EXPECT_TRUE(
      log.contains("Failed to deserialize cached data package for Other: missing field `item_name_to_id`"));
  EXPECT_THAT(log.starting_with("Missing or unreadable cache for "),
              ElementsAre(StartsWith("Missing or unreadable cache for Directory: ")));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.logger, "archipelago::cache");
    EXPECT_EQ(line.level, spdlog::level::err);
  }
}

TEST(DataPackageCache, StoreFailuresAreLoggedAndSkipped) {
  dovemark::testing::ScratchDir dir{"dovemark-cache"};
  const fs::path packages = data_package_dir(dir.path());
  // A file where the game's directory belongs, and a directory where the other game's file belongs.
  put_file(packages / "Blocked", "not a directory");
  // Here the game's directory can be used and only the final write fails, so each of the two
  // blocked games reaches a different error.
  fs::create_directories(packages / "Taken" / "t.json");
  dovemark::testing::LogCapture log;
  auto received = std::make_shared<DataPackages>();
  received->emplace(Name("Blocked"), package("b"));
  received->emplace(Name("Taken"), package("t"));
  received->emplace(Name("Fine"), package("f"));
  run(store_data_packages(packages, received));
  // A single match also shows that a game whose directory cannot be made is reported once, with no
  // write error after it.
  EXPECT_THAT(log.starting_with("Failed to create cache directory "),
              ElementsAre(StartsWith("Failed to create cache directory " +
                                     display_path(packages / "Blocked") + ": ")));
  EXPECT_THAT(log.starting_with("Failed to write cached data package to "),
              ElementsAre(StartsWith("Failed to write cached data package to " +
                                     display_path(packages / "Taken" / "t.json") + ": ")));
  // The third game is stored although the other two failed.
  EXPECT_TRUE(fs::is_regular_file(packages / "Fine" / "f.json"));
}

}  // namespace
}  // namespace archipelago
