#pragma once
// Where an installation is, told on its status channel.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.hpp"
#include "base/sink.hpp"

namespace ta::plugins {

// Where an installation is, for its status channel. `waiting`: downloaded, it
// waits for another installation to finish unpacking and placing.
enum class InstallPhase { downloading, retrying, verifying, waiting, unpacking, installing };

constexpr std::array<std::string_view, 6> enum_names(InstallPhase) {
  return {"downloading", "retrying", "verifying", "waiting", "unpacking", "installing"};
}

struct InstallStatus {
  InstallPhase phase = InstallPhase::downloading;
  std::optional<std::uint64_t> seconds = std::nullopt;       // retrying: until the next try
  std::optional<std::uint64_t> entries_done = std::nullopt;  // unpacking, with the bytes: done of the totals
  std::optional<std::uint64_t> entries_total = std::nullopt;
  std::optional<std::uint64_t> bytes_done = std::nullopt;
  std::optional<std::uint64_t> bytes_total = std::nullopt;
  std::optional<std::string> bundle = std::nullopt;  // installing: the bundle's folder name

  static constexpr auto fields() {
    return std::tuple{field("phase", &InstallStatus::phase),
                      field("seconds", &InstallStatus::seconds),
                      field("entriesDone", &InstallStatus::entries_done),
                      field("entriesTotal", &InstallStatus::entries_total),
                      field("bytesDone", &InstallStatus::bytes_done),
                      field("bytesTotal", &InstallStatus::bytes_total),
                      field("bundle", &InstallStatus::bundle)};
  }
};

// Where an installation tells its phases.
using StatusSink = Sink<InstallStatus>;

// Sends one status message when there is somewhere to send it.
class StatusLine {
 public:
  explicit StatusLine(StatusSink* sink) : sink_(sink) {}

  void send(const InstallStatus& status) {
    if (sink_) sink_->send(status);
  }

  // The unpacking's progress, at most once per whole percent of its bytes.
  void unpacking(std::uint64_t entries_done, std::uint64_t entries_total, std::uint64_t bytes_done,
                 std::uint64_t bytes_total) {
    const std::uint64_t percent = bytes_total == 0 ? 100 : bytes_done * 100 / bytes_total;
    if (percent == last_percent_ && entries_done != entries_total) return;
    last_percent_ = percent;
    send({.phase = InstallPhase::unpacking,
          .entries_done = entries_done,
          .entries_total = entries_total,
          .bytes_done = bytes_done,
          .bytes_total = bytes_total});
  }

 private:
  StatusSink* sink_;
  std::optional<std::uint64_t> last_percent_;
};

}  // namespace ta::plugins
