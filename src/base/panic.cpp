#include "base/panic.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "base/app_info.hpp"
#include "base/log.hpp"
#include "base/platform.hpp"
#include "base/thread.hpp"
#include "base/unique_fd.hpp"

namespace ta {
namespace {

thread_local const char* t_thread_name = nullptr;
// Set once this thread's panic was reported, so the abort that follows does not
// report it a second time through the signal handler.
thread_local bool t_panic_reported = false;

constexpr std::string_view non_string_payload = "<non-string panic payload>";
constexpr std::string_view unknown_location = "<unknown>:0:0";
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[NSIG];

// A fixed buffer that text is appended to, silently truncated when full, so
// crash lines can be built without allocating (signal handlers) or with it.
class LineBuffer {
 public:
  LineBuffer(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
  void append(std::string_view text) {
    const std::size_t take = std::min(text.size(), capacity_ - size_);
    std::memcpy(data_ + size_, text.data(), take);
    size_ += take;
  }
  void append_number(std::uint64_t value) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (n > 0) append(std::string_view(&digits[--n], 1));
  }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// "[PANIC] epoch=S | thread='T' | at L | P\n"
void build_crash_line(LineBuffer& line, std::string_view location, std::string_view payload) {
  line.append("[PANIC] epoch=");
  line.append_number(static_cast<std::uint64_t>(log::now_seconds()));
  line.append(" | thread='");
  line.append(current_thread_name());
  line.append("' | at ");
  line.append(location);
  line.append(" | ");
  line.append(payload);
  line.append("\n");
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Appends the line to HOME/Library/Logs/<identifier>/panic.log with one write,
// creating the folders. Every failure is ignored. Async-signal-safe apart from
// reading the environment: it reads HOME itself rather than the engine's
// places, since a fatal signal may come on any thread, before they are made or
// while they are being destroyed, and the handler may neither lock nor allocate.
void append_to_panic_log(std::string_view line) {
  const char* home = std::getenv("HOME");
  if (!home) return;
  char path[4096];
  LineBuffer p(path, sizeof path - 1);
  p.append(home);
  const std::string_view parts[] = {"/Library", "/Logs", "/", app_info::identifier};
  for (std::string_view part : parts) {
    p.append(part);
    if (part == "/") continue;
    path[p.view().size()] = '\0';
    ::mkdir(path, 0777);
  }
  p.append("/panic.log");
  path[p.view().size()] = '\0';
  UniqueFd file(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (file) write_all(file.get(), line);
}

// Reports a panic from ordinary code (not a signal handler).
void report(std::string_view location, std::string_view payload) {
  t_panic_reported = true;
  std::string storage(location.size() + payload.size() + 128, '\0');
  LineBuffer line(storage.data(), storage.size());
  build_crash_line(line, location, payload);
  if (log::attached()) log::write(log::app_target, log::Level::Error, trim_end(line.view()));
  append_to_panic_log(line.view());
}

void on_terminate() {
  std::string payload(non_string_payload);
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      payload = e.what();
    } catch (const std::string& text) {
      payload = text;
    } catch (const char* text) {
      payload = text ? text : non_string_payload;
    } catch (...) {
    }
  } else {
    payload = "terminate called without an active exception";
  }
  if (!t_panic_reported) report(unknown_location, payload);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
  if (!t_panic_reported) {
    t_panic_reported = true;
    char storage[1024];
    LineBuffer line(storage, sizeof storage);
    char payload_storage[64];
    LineBuffer payload(payload_storage, sizeof payload_storage);
    payload.append("fatal signal ");
    payload.append_number(static_cast<std::uint64_t>(signal_number));
    payload.append(" (SIG");
    const char* name = platform::signal_abbreviation(signal_number);
    payload.append(name ? name : "?");
    payload.append(")");
    build_crash_line(line, unknown_location, payload.view());
    log::write_error_from_signal_handler(log::app_target, trim_end(line.view()));
    append_to_panic_log(line.view());
  }

  // Chain to the handler we replaced; the default one ends the process when the
  // signal is raised again after this handler returns.
  const struct sigaction& previous = g_previous_actions[signal_number];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) return previous.sa_sigaction(signal_number, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    return previous.sa_handler(signal_number);
  }
  ::sigaction(signal_number, &previous, nullptr);
  if (previous.sa_handler == SIG_IGN) ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void default_stderr_report(std::string_view location, std::string_view payload) {
  std::string text = "thread '" + std::string(current_thread_name()) + "' panicked at " + std::string(location) +
                     ":\n" + std::string(payload) + "\n";
  write_all(STDERR_FILENO, text);
}

}  // namespace

void set_current_thread_name(const char* name) {
  t_thread_name = name;
  platform::name_current_thread(name);
}

const char* current_thread_name() {
  if (t_thread_name) return t_thread_name;
  if (platform::on_main_thread()) return "main";
  return "unnamed";
}

void panic(std::string_view message, SourceLocation where) {
  std::string location =
      std::string(where.file) + ":" + std::to_string(where.line) + ":" + std::to_string(where.column);
  if (!t_panic_reported) report(location, message);
  default_stderr_report(location, message);
  std::abort();
}

namespace {

void install_hook() {
  g_previous_terminate = std::set_terminate(on_terminate);

  // Lets the handler run even when the main thread's stack has overflowed;
  // the threads the manager starts get theirs from start_thread.
  static char alternate_stack[signal_stack_bytes];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : fatal_signals) ::sigaction(signal_number, &action, &g_previous_actions[signal_number]);
}

}  // namespace

void install_panic_logger() {
  // Installed twice, the hook would find itself as the handler it replaced.
  static std::once_flag installed;
  std::call_once(installed, install_hook);
}

}  // namespace ta
