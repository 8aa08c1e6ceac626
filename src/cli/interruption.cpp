#include "cli/interruption.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/platform.hpp"
#include "base/thread.hpp"

namespace ta::cli {
namespace {

// The pipe's writing end for the handler; -1 while no watch is installed.
std::atomic<int> signal_pipe{-1};

extern "C" void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  const char number = static_cast<char>(signal_number);
  if (const int fd = signal_pipe.load(); fd >= 0) write_all(fd, std::string_view(&number, 1));
  errno = saved_errno;
}

// What the reading thread is sent to end.
constexpr char watch_ends = 0;

}  // namespace

Result<engine::Installed> Interruption::install(engine::Engine& engine, const engine::InstallRequest& request) {
  // The engine keeps an installation's stop under its cache folder's slug.
  const std::pair<plugins::InstallStops*, std::string> install{&engine.install_stops(),
                                                               plugins::base_slug(request.slug)};
  {
    std::lock_guard lock(mutex_);
    if (signal_number_ != 0) return error(ErrorKind::Paused, std::string(plugins::installation_paused));
    // Queued, so that a pause asked before the install takes its stop still reaches it.
    install.first->queued(install.second);
    running_.push_back(install);
  }
  auto installed = engine.install(request);
  std::lock_guard lock(mutex_);
  running_.erase(std::find(running_.begin(), running_.end(), install));
  return installed;
}

void Interruption::interrupt(int signal_number) {
  std::lock_guard lock(mutex_);
  if (signal_number_ == 0) signal_number_ = signal_number;
  for (const auto& [stops, plugin_slug] : running_) stops->request_stop(plugin_slug, net::StopReason::pause);
}

std::optional<int> Interruption::signal_number() const {
  std::lock_guard lock(mutex_);
  return signal_number_ == 0 ? std::nullopt : std::optional(signal_number_);
}

SignalWatch::SignalWatch(Interruption& interruption) {
  int fds[2];
  if (!platform::open_pipe_closed_on_exec(fds)) return;  // without a pipe the signals keep their default
  read_end_.reset(fds[0]);
  write_end_.reset(fds[1]);
  reader_ = start_thread("signal-watch", [this, &interruption] {
    bool interrupted = false;
    while (true) {
      char number = 0;
      const ssize_t got = ::read(read_end_.get(), &number, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || number == watch_ends) return;
      if (std::exchange(interrupted, true)) {
        // An uninstall cut here would leave the record with one bundle gone
        // and the other present: it ends in moments, so it is waited for.
        if (interruption.finishes_first()) continue;
        ::_exit(128 + number);
      }
      interruption.interrupt(number);
    }
  });
  signal_pipe = write_end_.get();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previous_int_);
  ::sigaction(SIGTERM, &action, &previous_term_);
}

SignalWatch::~SignalWatch() {
  if (!write_end_) return;
  ::sigaction(SIGINT, &previous_int_, nullptr);
  ::sigaction(SIGTERM, &previous_term_, nullptr);
  signal_pipe = -1;
  write_all(write_end_.get(), std::string_view(&watch_ends, 1));
  reader_.join();
}

}  // namespace ta::cli
