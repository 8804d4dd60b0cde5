// The dovemark-mossling program driven through the game stand-in, as the game would drive it.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archipelago/json/reader.hpp"
#include "archipelago/json/writer.hpp"
#include "dovemark/mossling/entry.hpp"
#include "dovemark/testing/environment.hpp"
#include "dovemark/testing/game_standin.hpp"
#include "dovemark/testing/host.hpp"
#include "dovemark/testing/scratch_dir.hpp"
#include "dovemark/testing/shared_read.hpp"
#include "dovemark/testing/system_text.hpp"

namespace dovemark::mossling {
namespace {

namespace json = archipelago::json;
using testing::GameReply;
using testing::GameRun;
using testing::GameRunOptions;

// Builds the whole standard error text expected from a failed run: the prefix, the text as
// quote_error_text renders it, and a newline. For example, "missing duration" becomes Error:
// "missing duration" with the quotes included. The expectation borrows the program's own quoting,
// so the ErrorLine test checks that quoting against literals.
std::string error_line(std::string_view text) {
  return "Error: " + quote_error_text(text) + "\n";
}

// Base options for a run of the real executable; tests change individual fields before passing
// them to run_game. The launch line defaults to testing::launch_line(), which later tests edit on
// the assumption that it ends in one newline.
GameRunOptions program(std::vector<std::string> args, std::string launch = testing::launch_line()) {
  GameRunOptions options;
  options.program = DOVEMARK_MOSSLING_EXE;
  options.args = std::move(args);
  options.launch = std::move(launch);
  // The list of opening replies is empty, so the snapshot answers from the first request on. Tests
  // that need a special first reply put it in that list.
  options.script = testing::reply_sequence({}, GameReply::snapshot(testing::snapshot_value()));
  options.timeout = std::chrono::seconds(20);
  return options;
}

// Standard output carries nothing but offline requests in these runs.
void expect_only_offline_requests(const GameRun& run) {
  // Output after the last newline is kept apart from the requests, so a half-written line would
  // escape the loop below without this check.
  EXPECT_EQ(run.unterminated_output, "");
  for (const auto& request : run.requests) EXPECT_EQ(request, R"({"cmd":"offline"})");
}

// A snapshot path in a scratch folder of its own: whatever a failed write leaves beside the file goes
// with the folder.
class TempFile {
 public:
  TempFile() : dir_("dovemark-snapshot"), path_(dir_.path() / "snapshot.json") {}
  std::string path() const { return path_.string(); }
  // Gives nullopt when the file cannot be opened, which lets a test tell "never written" from
  // "written but empty". Binary mode keeps line endings as they are on disk.
  std::optional<std::string> read() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // Must stay declared before path_: members are initialised in declaration order, and path_ is
  // built from dir_.path().
  testing::ScratchDir dir_;
  std::filesystem::path path_;
};

// Arguments are handled from left to right and the first help flag or error decides the outcome.
// So "--help --bogus" prints the usage with status 0, while "--bogus -h" fails on the unknown
// argument. Usage goes to standard error as well, and in each case the program ends before sending
// a request.
TEST(ProgramCommandLine, UsageAndArgumentErrors) {
  const std::string usage(usage_text);
  struct Case {
    std::vector<std::string> args;
    std::string error_output;
    int exit_status;
  };
  // The two large numbers sit on either side of the 64-bit unsigned limit. 18446744073709551616 is
  // 2^64 and fails while being parsed; one less still parses and is then turned down by the
  // 1..86400 range check. A lone "+" has no digits and fails, though "+1" is accepted in the next
  // test.
  const std::vector<Case> cases = {
      {{"-h"}, usage, 0},
      {{"--help"}, usage, 0},
      {{"--headless-seconds", "5", "-h"}, usage, 0},
      {{"--snapshot-file", "x", "--help", "--bogus"}, usage, 0},
      {{"--bogus", "-h"}, error_line("unknown argument --bogus"), 1},
      {{"--Help"}, error_line("unknown argument --Help"), 1},
      {{"--headless-seconds"}, error_line("missing duration"), 1},
      {{"--snapshot-file"}, error_line("missing snapshot path"), 1},
      {{"--headless-seconds", "0"}, error_line("headless duration must be 1..86400"), 1},
      {{"--headless-seconds", "86401"}, error_line("headless duration must be 1..86400"), 1},
      {{"--headless-seconds", "-1"}, error_line("invalid digit found in string"), 1},
      {{"--headless-seconds", "+"}, error_line("invalid digit found in string"), 1},
      {{"--headless-seconds", " 5"}, error_line("invalid digit found in string"), 1},
      {{"--headless-seconds", ""}, error_line("cannot parse integer from empty string"), 1},
      {{"--headless-seconds", "18446744073709551616"},
       error_line("number too large to fit in target type"),
       1},
      {{"--headless-seconds", "18446744073709551615"}, error_line("headless duration must be 1..86400"), 1},
      {{"--headless-seconds", "x", "-h"}, error_line("invalid digit found in string"), 1},
  };
  for (const auto& c : cases) {
    // The trace shows just the first argument, and the empty() test keeps front() from being
    // called on an empty vector.
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front() + " ...");
    GameRun run = testing::run_game(program(c.args));
    ASSERT_EQ(run.failure, "");
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.error_output, c.error_output);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_TRUE(run.requests.empty());
    EXPECT_EQ(run.unterminated_output, "");
  }
}

// The time taken shows which duration was used: at least 1 s and under 10 s fits "+1", but neither
// 30 nor a sum of 31. It also shows that a leading plus sign is accepted.
TEST(ProgramCommandLine, LaterDurationReplacesTheEarlierOne) {
  const auto start = std::chrono::steady_clock::now();
  GameRun run = testing::run_game(program({"--headless-seconds", "30", "--headless-seconds", "+1"}));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  EXPECT_FALSE(run.requests.empty());
  expect_only_offline_requests(run);
}

TEST(ProgramLaunchLine, UnreadableLaunchLinesFailWithTheReaderText) {
  struct Case {
    std::string launch;
    std::string error;
    bool close_input = false;  // the game closes the stream after the launch bytes
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 1", true},
      {"\n", "EOF while parsing a value at line 2 column 1"},
      {R"({"server":1})"
       "\n",
       "invalid type: integer `1`, expected a string at line 1 column 12"},
      {"{\"server\":\"\xc3\"}\n", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launch);
    auto options = program({"--headless-seconds", "1"}, c.launch);
    // The empty launch has no newline, so the end of the stream is what tells the program that no
    // launch line is coming. The other cases end in a newline and need no close.
    if (c.close_input) options.close_input_after = std::chrono::milliseconds(0);
    GameRun run = testing::run_game(options);
    EXPECT_EQ(run.error_output, error_line(c.error));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(run.requests.empty());
  }
}

TEST(ProgramHeadless, WritesTheLastStatusAsTheSnapshotFile) {
  TempFile file;
  testing::SnapshotFields game;
  game.ready = true;
  game.goal = true;
  game.checked = {4, 5, 5};
  game.received = 3;
  game.total = 12;
  game.fingerprint = "save-9";
  // A launch line ending in CR LF is accepted.
  std::string launch = testing::launch_line();
  // Inserts the CR just before the final newline, so the line ends in CR LF.
  launch.insert(launch.size() - 1, "\r");
  auto options = program({"--snapshot-file", file.path(), "--headless-seconds", "1"}, launch);
  options.script = testing::reply_sequence({}, GameReply::snapshot(testing::snapshot_value(game)));
  GameRun run = testing::run_game(options);
  EXPECT_EQ(run.exit_status, 0) << run.error_output;
  EXPECT_EQ(run.error_output, "");
  // Two or more requests within the one-second run show that the program keeps polling after the
  // first answer.
  EXPECT_GE(run.requests.size(), 2u);
  expect_only_offline_requests(run);

  auto text = file.read();
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->ends_with("\n"));
  auto status = json::parse(*text);
  ASSERT_TRUE(status) << status.error().message();
  // Turns a member back into JSON text, so strings are compared with their quotes and objects as
  // one compact string. The key has to be present, as the result of find is dereferenced directly.
  auto field = [&](std::string_view key) { return json::to_string(*status->find(key)); };
  EXPECT_EQ(field("process"), R"("Attached")");
  // The launch line's server does not answer; the session keeps trying, and the status names why
  // instead of calling the ready game's session synchronized.
  EXPECT_EQ(field("ap"), R"("Connecting")");
  EXPECT_EQ(field("delivery"), R"("Ready")");
  const json::Value* detail = status->find("delivery_detail");
  ASSERT_TRUE(detail && detail->is_string());
  const json::Value* activity = status->find("activity");
  ASSERT_TRUE(activity && activity->is_array() && !activity->as_array().empty());
  const json::Value& failure_line = activity->as_array().front();
  EXPECT_EQ(json::to_string(*failure_line.find("kind")), R"("Error")");
  EXPECT_THAT(failure_line.find("text")->as_string(), ::testing::StartsWith(detail->as_string()));
  EXPECT_NE(detail->as_string(), "");
  EXPECT_NE(detail->as_string(), "Production Mossling session synchronized");
  EXPECT_EQ(field("server"), R"("127.0.0.1:1")");
  EXPECT_EQ(field("slot"), R"("Moss")");
  EXPECT_EQ(field("version"), R"("Dovemark Mossling 0.1.0")");
  EXPECT_EQ(field("goal"), R"("Complete")");
  // The checked list {4, 5, 5} counts as 2 because the repeated location is counted once.
  EXPECT_EQ(field("locations"), R"({"checked":2,"total":12})");
  // The game's received count of 3 appears twice in the status: here as delivered, and below as
  // receive_cursor.
  EXPECT_EQ(field("ledger"), R"({"delivered":3,"parked":0,"queued":0,"storage_routed":null})");
  EXPECT_EQ(field("save_identity"), R"("save-9")");
  EXPECT_EQ(field("receive_cursor"), "3");
  EXPECT_EQ(field("gameplay_ready"), "true");
  EXPECT_GE(status->find("revision")->as_unsigned(), 2u);
}

TEST(ProgramHeadless, BlockedStatusWritesTheFileThenFailsWithItsDetail) {
  TempFile file;
  auto options = program({"--headless-seconds", "1", "--snapshot-file", file.path()});
  options.script = testing::reply_sequence({}, GameReply::refuse("bridge \"down\"\n\ttry later"));
  GameRun run = testing::run_game(options);
  // Written out as a literal instead of through error_line, so the escapes for quotes, newline and
  // tab are checked independently. The snapshot file below must give back the raw characters once
  // its JSON is parsed.
  EXPECT_EQ(run.error_output, "Error: \"bridge \\\"down\\\"\\n\\ttry later\"\n");
  EXPECT_EQ(run.exit_status, 1);
  // The failed poll halted the session: the game was asked once.
  EXPECT_EQ(run.requests, (std::vector<std::string>{R"({"cmd":"offline"})"}));
  auto text = file.read();
  ASSERT_TRUE(text);
  auto status = json::parse(*text);
  ASSERT_TRUE(status);
  EXPECT_EQ(json::to_string(*status->find("delivery")), R"("Blocked")");
  EXPECT_EQ(status->find("delivery_detail")->as_string(), "bridge \"down\"\n\ttry later");
}

TEST(ProgramHeadless, UnwritableSnapshotFileFailsWithTheSystemTextBeforeTheBlockedTest) {
  auto options = program({"--headless-seconds", "1", "--snapshot-file", "/nonexistent-dovemark-dir/s.json"});
  // Two failures are set up at once, a refused poll and a missing directory. The error output
  // names the directory problem, which shows that the file is written before the blocked status is
  // turned into a failure.
  options.script = testing::reply_sequence({}, GameReply::refuse("blocked detail"));
  GameRun run = testing::run_game(options);
  EXPECT_EQ(run.error_output, error_line(testing::missing_directory_error_text()));
  EXPECT_EQ(run.exit_status, 1);
}

TEST(ProgramHeadless, ASnapshotWriteThatFailsHalfWayKeepsThePreviousFile) {
  // A file size limit makes the write fail part of the way through, as a full disk would.
  if (!testing::posix_shell_available()) GTEST_SKIP() << "needs a POSIX shell to limit the file size";
  TempFile file;
  { std::ofstream(file.path(), std::ios::binary) << "previous snapshot"; }
  auto options = program({});
  options.program = "/bin/sh";
  // Ignoring XFSZ makes an oversized write return an error instead of killing the process, and an
  // ignored signal stays ignored across exec. The argument after the script becomes $0, here the
  // executable, and the rest become "$@". Because exec replaces the shell, the exit status is the
  // program's own.
  options.args = {"-c",
                  "trap '' XFSZ; ulimit -f 2; exec \"$0\" \"$@\"",
                  DOVEMARK_MOSSLING_EXE,
                  "--headless-seconds",
                  "1",
                  "--snapshot-file",
                  file.path()};
  // A refusal as long as the limit puts the snapshot beyond it.
  options.script = testing::reply_sequence({}, GameReply::refuse(std::string(4096, 'x')));
  // The limit of 2 blocks is 1024 or 2048 bytes, depending on the shell's block size. The 4096
  // characters of the refusal exceed both.
  GameRun run = testing::run_game(options);
  EXPECT_EQ(run.error_output, error_line("File too large"));
  EXPECT_EQ(run.exit_status, 1);
  // Writing straight into the target would have truncated or overwritten the old text before the
  // limit was hit.
  EXPECT_EQ(file.read(), "previous snapshot");
}

// Gives the path as UTF-8 whatever the platform's native narrow encoding is, which path.string()
// does not promise. The copy is needed because a char8_t string does not convert to std::string.
std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(ProgramHeadless, SnapshotFileLandsAtAPathWithCharactersBeyondAscii) {
  // A profile folder in any script: the path travels as UTF-8 through the command line to the file.
  const testing::ScratchDir scratch("dovemark-path");
  const std::filesystem::path dir = scratch.path() / std::filesystem::path(u8"pröfil-日本語-Ωмега");
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  for (const std::string ending : {"\n", "\r\n"}) {
    SCOPED_TRACE(ending == "\n" ? "LF" : "CR LF");
    const std::filesystem::path file = dir / std::filesystem::path(u8"snäpshot-🐸.json");
    std::string launch = testing::launch_line();
    // Swaps the final newline for the ending under test, so both line endings run with the same
    // launch content.
    launch.replace(launch.size() - 1, 1, ending);
    auto options = program({"--headless-seconds", "1", "--snapshot-file", utf8_of(file)}, launch);
    GameRun run = testing::run_game(options);
    EXPECT_EQ(run.exit_status, 0) << run.error_output;
    const std::optional<std::string> text = testing::read_file_shared(file);
    ASSERT_TRUE(text) << utf8_of(file);
    auto status = json::parse(*text);
    ASSERT_TRUE(status);
    EXPECT_EQ(json::to_string(*status->find("process")), R"("Attached")");
    // Clears the file so that the second pass has to write its own and cannot succeed by reading
    // the first one.
    std::filesystem::remove(file);
  }
}

TEST(ProgramHeadless, BytesAfterTheLaunchLineAreTheFirstReply) {
  // The first reply travels in the same write as the launch line; the stand-in answers nothing itself
  // for the first request, so a client that lost those bytes would hang until the time-out.
  auto options = program({"--headless-seconds", "1"}, testing::launch_line() +
                                                          R"({"ok":false,"error":"from the launch write"})"
                                                          "\n");
  options.script =
      testing::reply_sequence({GameReply::silent()}, GameReply::snapshot(testing::snapshot_value()));
  options.timeout = std::chrono::seconds(8);
  GameRun run = testing::run_game(options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.error_output, error_line("from the launch write"));
  // One request is enough: the refusal sent with the launch line answers it and halts the session,
  // so the scripted snapshot is not reached.
  EXPECT_EQ(run.requests.size(), 1u);
}

TEST(ProgramHeadless, AStatusPublishedAfterTheDeadlineIsTheFinalStatus) {
  // The game answers the first poll only after the run's deadline (here by closing the client's
  // input): the step that ends then still publishes before the worker is joined, and that status is
  // the run's last.
  TempFile file;
  auto options = program({"--headless-seconds", "1", "--snapshot-file", file.path()});
  options.script = testing::reply_sequence({}, GameReply::silent());
  // Half a second past the one-second duration, yet it has to stay within worker_stop_grace.
  // Beyond the grace period the run would end with "no client snapshot", as in the next test.
  options.close_input_after = std::chrono::milliseconds(1500);
  GameRun run = testing::run_game(options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.error_output,
            error_line("native bridge closed: EOF while parsing a value at line 1 column 1"));
  EXPECT_EQ(run.exit_status, 1);
  auto text = file.read();
  ASSERT_TRUE(text);
  auto status = json::parse(*text);
  ASSERT_TRUE(status);
  EXPECT_EQ(json::to_string(*status->find("delivery")), R"("Blocked")");
}

TEST(ProgramHeadless, AGameThatNeverAnswersDoesNotHoldTheRunOpen) {
  // The worker stays blocked on its first request; the run ends after its deadline and the grace
  // period with no status ever published.
  TempFile file;
  auto options = program({"--headless-seconds", "1", "--snapshot-file", file.path()});
  options.script = testing::reply_sequence({}, GameReply::silent());
  // Run duration, plus the grace period, plus 10 s of margin, so the limit follows a change to
  // worker_stop_grace. The bare count() is used as seconds, which holds as long as the constant is
  // kept in seconds.
  options.timeout = std::chrono::seconds(1 + worker_stop_grace.count() + 10);
  GameRun run = testing::run_game(options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.error_output, error_line("no client snapshot"));
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.requests.size(), 1u);
  EXPECT_FALSE(file.read());
}

TEST(ProgramHeadless, InterruptAndTerminateEndTheRunLikeItsDeadline) {
  if (!testing::can_signal_children()) GTEST_SKIP() << "no stop request can reach a child process here";
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempFile file;
    testing::SnapshotFields game;
    game.ready = true;
    // An hour is far beyond the 20 s limit set in program(), so a run that ends without timing out
    // was ended by the signal and not by its duration.
    auto options = program({"--headless-seconds", "3600", "--snapshot-file", file.path()});
    options.script = testing::reply_sequence({}, GameReply::snapshot(testing::snapshot_value(game)));
    options.send_signal = GameRunOptions::SignalAt{2, signal};
    GameRun run = testing::run_game(options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.error_output, "");
    EXPECT_EQ(run.exit_status, 0);
    expect_only_offline_requests(run);
    auto text = file.read();
    ASSERT_TRUE(text);
    auto status = json::parse(*text);
    ASSERT_TRUE(status);
    EXPECT_EQ(json::to_string(*status->find("delivery")), R"("Ready")");
  }
}

TEST(ProgramWindow, WithoutADisplayFailsWithTheWindowSystemsTextAfterStoppingTheWorker) {
  if (!testing::window_system_needs_display()) GTEST_SKIP() << "the window system here needs no DISPLAY";
  // The child inherits this process's environment; without a display the window cannot open.
  testing::ScopedEnvironment display("DISPLAY", std::nullopt);
  // Both variables have to be cleared, since either one could lead the window system to a display.
  testing::ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
  // With no --headless-seconds argument the program takes the window path.
  GameRun run = testing::run_game(program({}));
  EXPECT_FALSE(run.timed_out);
  EXPECT_THAT(run.error_output, ::testing::StartsWith("Error: \"failed to start the window system: "));
  EXPECT_THAT(run.error_output, ::testing::HasSubstr("DISPLAY"));
  EXPECT_EQ(run.exit_status, 1);
  // Also passes with no requests at all, so it does not matter whether the worker polled before
  // the window failed to open.
  expect_only_offline_requests(run);
}

TEST(ErrorLine, QuotesTheFailureText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", R"("plain")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {std::string_view("t\tr\rn\nz\0.", 9), R"("t\tr\rn\nz\0.")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\xc2\x85 é ✓ '", R"("\u{85} é ✓ '")"},
      // Separators other than the space, format characters and private use are not printable.
      {"a\xc2\xa0"
       "b\xe2\x80\x8b\xe2\x80\xa8\xef\xbb\xbf\xee\x80\x80",
       R"("a\u{a0}b\u{200b}\u{2028}\u{feff}\u{e000}")"},
      {"\xf0\x9f\x98\x80 \xe4\xb8\xad", R"("😀 中")"},
      // Bytes that are not UTF-8 (an argument need not be text) come out as U+FFFD.
      {"x\xff\xe2\x80", "\"x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_error_text(text), quoted);
}

}  // namespace
}  // namespace dovemark::mossling

namespace dovemark::mossling {
namespace {

// Closed streams must not be taken for a finished child: run_game still has to apply its time
// limit while waiting for the process to exit.
TEST(GameStandIn, ChildThatClosedItsStreamsButHangsIsKilledAtTheDeadline) {
  GameRunOptions options;
  options.program = DOVEMARK_CLOSED_STREAMS_CHILD_EXE;
  options.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  GameRun run = testing::run_game(options);
  // A wide margin over the 300 ms limit allows for a slow machine but still catches a wait that
  // lasts as long as the child hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(run.timed_out);
  // A child killed at the deadline has no exit status of its own, so the field stays empty.
  EXPECT_EQ(run.exit_status, std::nullopt);
}

}  // namespace
}  // namespace dovemark::mossling
