// The child on Windows: CreateProcessW with inheritable pipe ends as its standard streams (and only
// those inherited), one reader thread per output pipe feeding a queue, and a timed wait that ends a
// child still running at the deadline with TerminateProcess.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <windows.h>

#include "archipelago/platform/windows_text.hpp"
#include "dovemark/testing/host.hpp"
#include "platform/child_process.hpp"

namespace dovemark::testing::platform {
namespace {

using archipelago::platform::last_error_text;
using archipelago::platform::widen;

void close_handle(HANDLE& handle) {
  if (handle) ::CloseHandle(handle);
  handle = nullptr;
}

// One argument quoted the way CommandLineToArgvW and the C runtime read it back.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A pipe whose child end is inheritable and whose own end is not.
bool open_pipe(HANDLE& read, HANDLE& write, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&read, &write, &inherit, 0)) return false;
  return ::SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

bool signals_reach_children() {
  // Wine delivers no console control event to another process (GenerateConsoleCtrlEvent fails).
  return !running_under_wine();
}

struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  std::atomic<bool> killed{false};  // also read by a GameControl's thread
  int open_streams = 0;             // output pipes whose end the queue has not yet seen

  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<OutputChunk> chunks;
  std::vector<std::thread> readers;

  void read_pipe(HANDLE pipe, bool from_error) {
    char buffer[4096];
    for (;;) {
      DWORD got = 0;
      // A broken pipe (the child's end closed) or any other failure ends the stream.
      const bool ok = ::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0;
      std::lock_guard lock(mutex);
      chunks.push_back(OutputChunk{from_error, ok ? std::string(buffer, got) : std::string()});
      arrived.notify_all();
      if (!ok) return;
    }
  }

  ~State() {
    // The readers end when the child's ends of the pipes close, which its end guarantees.
    if (process && !killed && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
      ::TerminateProcess(process, 1);
    close_handle(input);
    for (auto& reader : readers) reader.join();
    close_handle(output);
    close_handle(error);
    close_handle(process);
  }
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

std::expected<ChildProcess, std::string> ChildProcess::start(const std::string& program,
                                                             const std::vector<std::string>& args) {
  auto state = std::make_unique<State>();
  HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr;
  auto close_child_ends = [&] {
    close_handle(child_in);
    close_handle(child_out);
    close_handle(child_err);
  };
  if (!open_pipe(child_in, state->input, true) || !open_pipe(state->output, child_out, false) ||
      !open_pipe(state->error, child_err, false)) {
    std::string text = "CreatePipe: " + last_error_text();
    close_child_ends();
    return std::unexpected(std::move(text));
  }

  // Only the three pipe ends are inherited, so that a child started at the same time by another
  // thread cannot keep this child's pipes open.
  HANDLE inherited[3] = {child_in, child_out, child_err};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes_storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    std::string text = "process attributes: " + last_error_text();
    close_child_ends();
    return std::unexpected(std::move(text));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in;
  startup.StartupInfo.hStdOutput = child_out;
  startup.StartupInfo.hStdError = child_err;
  startup.lpAttributeList = attributes;

  const std::wstring application = widen(program);
  std::wstring command_line;
  append_argument(command_line, application);
  for (const auto& arg : args) append_argument(command_line, widen(arg));

  // The child gets a console of its own, without a window, so that signal() can reach it. Under Wine,
  // where no control event reaches it anyway, it gets none: Wine starts a console host for each such
  // console, and under load a killed child's host stayed behind and the stand-in waited for good.
  const DWORD console = signals_reach_children() ? CREATE_NO_WINDOW : DETACHED_PROCESS;
  PROCESS_INFORMATION info{};
  const bool created = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        EXTENDED_STARTUPINFO_PRESENT | console | CREATE_NEW_PROCESS_GROUP,
                                        nullptr, nullptr, &startup.StartupInfo, &info) != 0;
  const std::string create_error = created ? std::string() : last_error_text();
  ::DeleteProcThreadAttributeList(attributes);
  close_child_ends();
  if (!created) return std::unexpected("CreateProcessW: " + create_error);
  ::CloseHandle(info.hThread);
  state->process = info.hProcess;

  state->open_streams = 2;
  State* raw = state.get();
  state->readers.emplace_back([raw] { raw->read_pipe(raw->output, false); });
  state->readers.emplace_back([raw] { raw->read_pipe(raw->error, true); });
  return ChildProcess(std::move(state));
}

bool ChildProcess::write_input(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!state_->input) return false;
    DWORD written = 0;
    if (!::WriteFile(state_->input, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      close_handle(state_->input);  // the child has closed its end; what it did so far is still recorded
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

void ChildProcess::close_input() {
  close_handle(state_->input);
}
bool ChildProcess::input_open() const {
  return state_->input != nullptr;
}
bool ChildProcess::output_open() const {
  return state_->open_streams > 0;
}

std::expected<std::optional<OutputChunk>, std::string> ChildProcess::next_output(Deadline until) {
  std::unique_lock lock(state_->mutex);
  if (!state_->arrived.wait_until(lock, until, [&] { return !state_->chunks.empty(); })) return std::nullopt;
  OutputChunk chunk = std::move(state_->chunks.front());
  state_->chunks.pop_front();
  if (chunk.bytes.empty()) --state_->open_streams;
  return chunk;
}

bool ChildProcess::signal(int) {
  if (state_->killed || ::WaitForSingleObject(state_->process, 0) != WAIT_TIMEOUT) return false;
  // A control event reaches only the processes of one console; the child has a console of its own, so
  // the stand-in joins it for the moment of sending (ignoring the event itself), then leaves again.
  static std::mutex console_mutex;
  std::lock_guard lock(console_mutex);
  const DWORD pid = ::GetProcessId(state_->process);
  ::FreeConsole();
  if (!::AttachConsole(pid)) return false;
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid) != 0;
  ::FreeConsole();
  return sent;
}

int ChildProcess::pid() const {
  if (state_->killed || ::WaitForSingleObject(state_->process, 0) != WAIT_TIMEOUT) return -1;
  return static_cast<int>(::GetProcessId(state_->process));
}

void ChildProcess::kill() {
  if (!state_->killed) ::TerminateProcess(state_->process, 1);
  state_->killed = true;
}

std::expected<ChildExit, std::string> ChildProcess::wait(Deadline deadline) {
  ChildExit exit;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const DWORD wait_ms = static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0));
  DWORD waited = ::WaitForSingleObject(state_->process, state_->killed ? INFINITE : wait_ms);
  if (waited == WAIT_TIMEOUT) {
    exit.killed_at_deadline = true;
    kill();
    waited = ::WaitForSingleObject(state_->process, INFINITE);
  }
  if (waited != WAIT_OBJECT_0) return std::unexpected("WaitForSingleObject: " + last_error_text());
  // A child ended by TerminateProcess has no exit status of its own, as one killed by a signal.
  if (state_->killed) return exit;
  DWORD code = 0;
  if (!::GetExitCodeProcess(state_->process, &code))
    return std::unexpected("GetExitCodeProcess: " + last_error_text());
  exit.exit_status = static_cast<int>(code);
  return exit;
}

}  // namespace dovemark::testing::platform
