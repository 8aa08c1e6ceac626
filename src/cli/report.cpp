/*
 * Tells the user how a command is going, as JSON events or as plain lines, and gathers the exit
 * code from the failures on the way. Plain messages and the redrawn progress line share the
 * terminal, and progress_shown_ remembers whether such a line stands there. InstallProgress takes
 * an install's transfer and phase messages and turns them into events or into that line. finish
 * belongs at the end, since it reads the exit code that the failures have settled.
 */
#include "cli/report.hpp"

#include <utility>

#include "base/text.hpp"
#include "base/units.hpp"

namespace ta::cli {

// JSON mode ignores `line`, plain mode ignores `fields`, and an empty `line` prints nothing there.
// The flush lets a program reading through a pipe see each event as it happens.
void Report::event(std::string_view name, const Json& fields, const std::string& line) {
  if (json) {
    Json object{{"event", name}};
    object.update(fields);
    out_ << to_compact_text(object) << '\n';
    out_.flush();
  } else if (!line.empty()) {
    write_line(out_, line);
  }
}

void Report::step(std::string_view name, const Json& fields, const std::string& line) {
  // Quiet blanks the line but not the event, so JSON output is the same at every verbosity.
  event(name, fields, verbosity == Verbosity::quiet ? "" : line);
}

void Report::detail(const std::string& line) {
  // Does not ask for JSON mode: the details go to the error stream, apart from the events.
  if (verbosity == Verbosity::verbose) write_line(err_, line);
}

void Report::conclusion(const std::string& line) {
  if (!json) write_line(out_, line);
}

void Report::write_line(std::ostream& stream, const std::string& line) {
  // Without this a short message written over a longer progress line would leave that line's tail
  // standing.
  end_progress();
  // Its names and texts come from the service and the records: none may act on the terminal.
  stream << to_terminal_text(line, true) << '\n' << std::flush;
}

void Report::draw_progress(const ProgressLine& line) {
  if (!draws_progress()) return;
  // "\r" back to the line's start, then erased to its end after the new text.
  err_ << '\r' << fit_progress_line(line, terminal_columns_()) << "\x1b[K" << std::flush;
  progress_shown_ = true;
}

void Report::end_progress() {
  // The exchange makes a repeated call harmless: with no line drawn since the last one, no escape
  // sequence is written, so none ends up in a redirected stream.
  if (std::exchange(progress_shown_, false)) err_ << "\r\x1b[K" << std::flush;
}

void Report::failure(std::string_view subject, const Error& failure) {
  ++failures_;
  note_exit(failure.kind == ErrorKind::Untrusted ? release_refused
            : failure.kind == ErrorKind::SignIn  ? sign_in_needed
            : failure.kind == ErrorKind::Network ? no_connection
                                                 : some_failed);
  if (json)
    out_ << to_compact_text({{"event", "error"}, {"subject", subject}, {"message", failure.message}}) << '\n';
  else
    write_line(err_, std::string(subject) + ": " + failure.message);
}

void Report::note_exit(int code) {
  // A refused release may be an attack and must not pass for anything else;
  // then a refused sign-in says most about what to do next, then no connection.
  const auto weight = [](int exit) {
    return exit == release_refused ? 4 : exit == sign_in_needed ? 3 : exit == no_connection ? 2 : exit ? 1 : 0;
  };
  // Only a heavier code replaces the one held. A plain failure followed by a lost connection gives
  // no_connection, and a further plain failure does not change that.
  if (weight(code) > weight(exit_code_)) exit_code_ = code;
}

int Report::finish() {
  // A signal overrides whatever the failures gave, by the shell's convention: SIGINT, number 2,
  // ends in 130.
  if (const auto signal_number = interruption_.signal_number()) exit_code_ = 128 + *signal_number;
  if (json) out_ << to_compact_text({{"event", "result"}, {"exitCode", exit_code_}, {"changed", changed_}}) << '\n';
  return exit_code_;
}

InstallProgress::InstallProgress(Report& report, std::string slug, std::string name)
    : report_(report), slug_(std::move(slug)), name_(std::move(name)) {}

void InstallProgress::on_transfer(const net::DownloadProgress& progress) {
  received_ = progress.received_bytes;
  percent_ = progress.percent;
  if (report_.json) {
    // One event per whole percent: a download sends a message per chunk.
    const std::optional<int> whole = percent_ ? std::optional(static_cast<int>(*percent_)) : std::nullopt;
    // 46.2 and 46.9 are both 46, so the second is dropped. With no percent known each message
    // becomes an event.
    if (whole && whole == last_whole_percent_) return;
    last_whole_percent_ = whole;
    report_.event("progress",
                  {{"slug", slug_},
                   {"percent", to_json(progress.percent)},
                   {"receivedBytes", received_},
                   {"totalBytes", to_json(progress.total_bytes)}},
                  "");
  } else {
    draw();
  }
}

void InstallProgress::on_phase(const plugins::InstallStatus& status) {
  using plugins::InstallPhase;
  phase_ = status.phase;
  // A phase is told once, when it begins, but a status that names a bundle is told each time.
  if (std::exchange(told_phase_, phase_) != phase_ || status.bundle)
    report_.detail(slug_ + ": " + std::string(name_of(phase_)) + (status.bundle ? " " + *status.bundle : ""));
  if (phase_ == InstallPhase::unpacking && status.bytes_total) {
    const double total = static_cast<double>(*status.bytes_total);
    // 50 of 200 bytes give 25. A total of 0 counts as complete, which avoids dividing by it.
    percent_ = total == 0 ? 100.0 : 100.0 * static_cast<double>(status.bytes_done.value_or(0)) / total;
  } else if (phase_ == InstallPhase::installing) {
    percent_ = 100.0;
  }
  if (report_.json) {
    // The status's fields that apply to its phase, under the status's own keys.
    Json fields{{"slug", slug_}};
    const Json written = to_json(status);
    for (const auto& [key, value] : written.items())
      if (!value.is_null()) fields[key] = value;
    report_.event("phase", fields, "");
  } else {
    draw();
  }
}

void InstallProgress::draw() {
  if (!report_.draws_progress()) return;
  const auto now = std::chrono::steady_clock::now();
  // At most one redraw per 100 ms, except at 100 percent, so that a finished bar is not skipped
  // for following too closely on the last draw.
  if (now - drawn_ < std::chrono::milliseconds(100) && (!percent_ || *percent_ < 100)) return;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // An average since started_, not the momentary rate: 20 MB after 4 seconds shows as 5 MB/s.
  const std::string speed =
      phase_ == plugins::InstallPhase::downloading && seconds > 0 ? format_speed(received_ / seconds) : "";
  // ProgressLine holds only views, so this text and `speed` have to outlive the call below.
  const std::string phase(name_of(phase_));
  report_.draw_progress({.name = name_, .percent = percent_.value_or(0), .speed = speed, .phase = phase});
}

void InstallProgress::done() { report_.end_progress(); }

}  // namespace ta::cli
