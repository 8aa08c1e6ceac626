#include "bridge/commands/host.hpp"

#include "base/app_info.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "host/host_facts.hpp"
#include "host/support_log.hpp"
#include "plugins/history.hpp"

namespace ta::bridge::commands {

log::Level page_log_level(std::string_view level) {
  if (level == "error") return log::Level::Error;
  if (level == "warn") return log::Level::Warn;
  if (level == "debug") return log::Level::Debug;
  return log::Level::Info;
}

Result<void> write_page_log(const PageLogRequest& request, Context&) {
  log::write(log::commands_target, page_log_level(request.level), "[ui] " + request.message);
  return {};
}

Result<std::string> machine_id(const NoArgs&, Context&) { return host::machine_id(); }

Result<std::string> machine_name(const NoArgs&, Context&) { return host::machine_name(); }

Result<std::string> platform(const NoArgs&, Context&) { return std::string(app_info::platform); }

Result<std::string> manager_version(const NoArgs&, Context&) { return std::string(app_info::version); }

namespace {

// How many of the history's entries a support message carries.
constexpr std::size_t support_history_entries = 50;

// The history's last entries for people under a heading, masked as the log
// is; nothing when there are none or the history cannot be read.
std::string support_history(const engine::Places& places) {
  auto entries = plugins::read_history(places.history_file, support_history_entries);
  if (!entries || entries.value().empty()) return {};
  std::string lines = "--- history.log: the last " + std::to_string(support_history_entries) +
                      " changes to plug-ins, newest last ---\n";
  for (const plugins::HistoryEntry& entry : entries.value()) lines += plugins::history_line(entry) + "\n";
  return host::mask_private_text(lines, places.log_home.string());
}

}  // namespace

Result<std::string> support_log(const NoArgs&, Context& context) {
  const engine::Places& places = context.engine.places();
  if (places.log_home.empty()) return std::string();
  const log::Settings defaults;
  std::string text =
      to_display_text(host::support_log(places.log_folder / defaults.file_name, places.log_home.string()));
  // After the log, where a message cut to its size keeps them longest.
  const std::string history = support_history(places);
  if (history.empty()) return text;
  if (!text.empty()) text += text.ends_with('\n') ? "\n" : "\n\n";
  return text + history;
}

}  // namespace ta::bridge::commands
