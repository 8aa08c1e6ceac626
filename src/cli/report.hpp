#pragma once
// What the command-line program reports: lines for people, or with --json one
// JSON object per line for every event and a final "result"; and the exit
// code its failures add up to.

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "cli/interruption.hpp"
#include "cli/progress_line.hpp"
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
  release_refused = 5,  // the maker's release keys did not vouch for a package
};

// How much a run tells people (--json is the same at each).
enum class Verbosity { quiet, normal, verbose };

class Report {
 public:
  // `terminal_columns`: the width of the terminal `err` is, asked at each
  // redraw of the progress line; empty when `err` is not a terminal.
  Report(std::ostream& out, std::ostream& err, std::function<int()> terminal_columns = {})
      : out_(out), err_(err), terminal_columns_(std::move(terminal_columns)) {}

  bool json = false;
  Verbosity verbosity = Verbosity::normal;

  // An answer the run was asked for (a plug-in `list` shows, the folders,
  // a check): `fields` for programs, `line` for people (nothing when empty).
  void event(std::string_view name, const Json& fields, const std::string& line);
  // A step of a run that changes things (one plug-in installed or removed):
  // as event, but its line is left out with --quiet.
  void step(std::string_view name, const Json& fields, const std::string& line);
  // More about a step for people who asked with --verbose (each phase, each
  // path), on standard error.
  void detail(const std::string& line);
  // The line that ends a run for people ("Installed 2."), kept with --quiet;
  // --json has its result line instead.
  void conclusion(const std::string& line);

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

  // Whether a progress line is drawn: on a terminal, for people, unless --quiet.
  bool draws_progress() const { return terminal_columns_ && !json && verbosity != Verbosity::quiet; }
  // Draws `line`, fitted to the terminal's width, over the progress line.
  void draw_progress(const ProgressLine& line);
  // Takes the progress line away, so that the next line starts on a clean one.
  void end_progress();

 private:
  void note_exit(int code);
  void write_line(std::ostream& stream, const std::string& line);

  std::ostream& out_;
  std::ostream& err_;
  const std::function<int()> terminal_columns_;
  bool progress_shown_ = false;
  Interruption interruption_;
  int exit_code_ = all_done;
  int failures_ = 0;
  int changed_ = 0;
};

// One plug-in's installation as it goes: on a terminal a line redrawn in
// place on standard error (bar, percent, speed, phase), taken away when it
// ends; with --verbose a line per phase; with --json a "progress" event per
// whole percent and a "phase" event per phase.
class InstallProgress {
 public:
  InstallProgress(Report& report, std::string slug, std::string name);

  // Where the download's progress messages and the phases go.
  net::ProgressSink& transfer() { return transfer_; }
  plugins::StatusSink& phases() { return phases_; }

  // Takes the line drawn on a terminal away.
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
  std::optional<plugins::InstallPhase> told_phase_;  // the last phase --verbose told
  std::optional<double> percent_;
  std::optional<int> last_whole_percent_;
  std::uint64_t received_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now(), drawn_{};
};

}  // namespace ta::cli
