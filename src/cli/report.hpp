#pragma once
// What the command-line program reports: lines for people, or with --json one
// JSON object per line for every event and a final "result"; and the exit
// code its failures add up to.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "cli/interruption.hpp"
#include "net/download.hpp"
#include "plugins/install.hpp"

namespace ta::cli {

// The documented exit codes.
enum ExitCode : int {
  all_done = 0,
  some_failed = 1,
  usage_error = 2,
  sign_in_needed = 3,
  no_connection = 4,
};

class Report {
 public:
  // `terminal`: people read `out` on a terminal, where a progress line is redrawn in place.
  Report(std::ostream& out, std::ostream& err, bool terminal) : out_(out), err_(err), terminal_(terminal) {}

  bool json = false;

  // One event: `fields` for programs, `line` for people (nothing when empty).
  void event(std::string_view name, const Json& fields, const std::string& line);

  // A failure of one item, with the same text the window shows. A refused
  // sign-in, or no connection, decides the exit code.
  void failure(std::string_view subject, const Error& failure);

  // An item found wanting without an error of its own (a damaged plug-in).
  void mark_failed() {
    ++failures_;
    note_exit(some_failed);
  }

  // The failures reported so far.
  int failures() const { return failures_; }

  // Something on disk was changed (an install, an uninstall): the result
  // counts them, so that a deployment tool can tell a run that changed
  // nothing.
  void mark_changed() { ++changed_; }

  // Ctrl-C or SIGTERM: what asks the installs to pause. An interrupted run
  // exits with 128 + the signal's number.
  Interruption& interruption() { return interruption_; }

  // The final line of --json, and the exit code.
  int finish();
  // The same for arguments that were refused before anything ran: with --json
  // the last line is the result, a usage error's too.
  int finish_usage_error() {
    exit_code_ = usage_error;
    return finish();
  }

  std::ostream& out() { return out_; }
  bool on_terminal() const { return terminal_ && !json; }

 private:
  void note_exit(int code);

  std::ostream& out_;
  std::ostream& err_;
  const bool terminal_;
  Interruption interruption_;
  int exit_code_ = all_done;
  int failures_ = 0;
  int changed_ = 0;
};

// One plug-in's installation as it goes: on a terminal a line redrawn in
// place (bar, percent, speed, phase), with --json a "progress" event per
// whole percent and a "phase" event per phase, else nothing until it ends.
class InstallProgress {
 public:
  InstallProgress(Report& report, std::string slug, std::string name);

  // Where the download's progress messages and the phases go.
  net::ProgressSink& transfer() { return transfer_; }
  plugins::StatusSink& phases() { return phases_; }

  // Ends the line drawn on a terminal.
  void done();

 private:
  struct Transfer : net::ProgressSink {
    explicit Transfer(InstallProgress& owner) : owner(owner) {}
    void send(const net::DownloadProgress& progress) override { owner.on_transfer(progress); }
    InstallProgress& owner;
  };
  struct Phases : plugins::StatusSink {
    explicit Phases(InstallProgress& owner) : owner(owner) {}
    void send(const plugins::InstallStatus& status) override { owner.on_phase(status); }
    InstallProgress& owner;
  };

  void on_transfer(const net::DownloadProgress& progress);
  void on_phase(const plugins::InstallStatus& status);
  void draw();

  Report& report_;
  const std::string slug_, name_;
  Transfer transfer_{*this};
  Phases phases_{*this};
  plugins::InstallPhase phase_ = plugins::InstallPhase::downloading;
  std::optional<double> percent_;
  std::optional<int> last_whole_percent_;
  std::uint64_t received_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now(), drawn_{};
  bool line_open_ = false;
};

}  // namespace ta::cli
