// The commands the page may call. The bridge matches names exactly and reads
// the arguments in the order listed here.

#include "commands/bundles.hpp"
#include "commands/command.hpp"
#include "commands/frontend_log.hpp"
#include "commands/host_facts.hpp"
#include "commands/install_location.hpp"
#include "commands/install_plugin.hpp"
#include "commands/manifest.hpp"
#include "commands/self_update.hpp"
#include "commands/settings.hpp"
#include "commands/update_check.hpp"

namespace ta::commands {
namespace {

// A command's outcome as the page's answer: null when it has nothing to return.
Result<Json> answer(const Result<void>& outcome) {
  // This overload is needed because a Result<void> has no value to convert; being no template, it
  // wins over the one below for that type.
  if (!outcome) return err(outcome.error());
  return Json(nullptr);
}

// Serves outcomes whose value converts to Json directly, such as a string. Structs with their own
// to_json(value) function do not come through here: their rows unwrap the result and call that
// function themselves.
template <class T>
Result<Json> answer(const Result<T>& outcome) {
  if (!outcome) return err(outcome.error());
  return Json(outcome.value());
}

}  // namespace

// Each row gives a name, where the command runs, its arguments and a handler. Handlers read
// arguments by the names declared in the same row, so renaming one means changing both places. The
// rows with a progress channel are all marked WorkerPool.
const std::vector<Command>& command_table() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language makes this first initialisation safe across threads. The handlers capture
  // nothing and get what they need through their parameters.
  static const std::vector<Command> table = {
      {"frontend_log", Runs::Inline, {string_arg("level"), string_arg("message")},
       [](const Args& args, Context&) -> Result<Json> {
         // Logging has no outcome to report, so the answer is null in every case.
         frontend_log(args.string("level"), args.string("message"));
         return Json(nullptr);
       }},
      {"get_machine_id", Runs::Inline, {},
       [](const Args&, Context&) -> Result<Json> { return answer(get_machine_id()); }},
      {"get_machine_name", Runs::Inline, {},
       [](const Args&, Context&) -> Result<Json> { return Json(get_machine_name()); }},
      {"get_current_platform", Runs::Inline, {},
       [](const Args&, Context&) -> Result<Json> { return Json(get_current_platform()); }},
      {"get_manager_version", Runs::Inline, {},
       [](const Args&, Context&) -> Result<Json> { return Json(get_manager_version()); }},
      {"get_installed_manifest", Runs::Inline, {},
       [](const Args&, Context&) -> Result<Json> { return get_installed_manifest(); }},
      {"upsert_installed_plugin", Runs::Inline, {installed_record_arg("entry")},
       [](const Args& args, Context&) -> Result<Json> {
         // The record is decoded first, so one that cannot be decoded never reaches the manifest.
         auto entry = record_from_json(args.json("entry"));
         if (!entry) return err(entry.error());
         return answer(upsert_installed_plugin(entry.value()));
       }},
      {"get_default_install_paths", Runs::Inline, {},
       [](const Args&, Context&) -> Result<Json> {
         auto paths = get_default_install_paths();
         if (!paths) return err(paths.error());
         return to_json(paths.value());
       }},
      {"set_custom_install_paths", Runs::Inline, {optional_string_arg("vst3Path"), optional_string_arg("auPath")},
       [](const Args& args, Context&) -> Result<Json> {
         // An argument without a value clears that custom folder, because both settings are
         // replaced together.
         return answer(set_custom_install_paths(args.optional_string("vst3Path"), args.optional_string("auPath")));
       }},
      {"uninstall_plugin", Runs::Inline, {string_arg("pluginSlug")},
       [](const Args& args, Context&) -> Result<Json> { return answer(uninstall_plugin(args.string("pluginSlug"))); }},
      {"show_in_folder", Runs::Inline, {string_arg("path")},
       [](const Args& args, Context&) -> Result<Json> { return answer(show_in_folder(args.string("path"))); }},
      {"get_app_install_info", Runs::Inline, {},
       [](const Args&, Context&) -> Result<Json> {
         auto info = get_app_install_info();
         if (!info) return err(info.error());
         return to_json(info.value());
       }},
      {"download_and_install_plugin", Runs::WorkerPool,
       {string_arg("url"), string_arg("expectedSha256"), string_arg("filename"), string_arg("pluginSlug"),
        channel_arg("onProgress")},
       [](const Args& args, Context&) -> Result<Json> {
         // Filled by position from four values read the same way, so swapping two of them would
         // still compile.
         const PackageDownload request{args.string("url"), args.string("expectedSha256"), args.string("filename"),
                                       args.string("pluginSlug")};
         // The handler passes the channel on by reference, and progress is sent through it while
         // the command is still running.
         auto result = download_and_install_plugin(request, *args.channel("onProgress"));
         if (!result) return err(result.error());
         return to_json(result.value());
       }},
      {"check_manager_update", Runs::WorkerPool, {string_arg("apiBase"), string_arg("platform")},
       [](const Args& args, Context&) -> Result<Json> {
         auto update = check_manager_update(args.string("apiBase"), args.string("platform"));
         if (!update) return err(update.error());
         // There are three outcomes: an error, the update's description, or null when the check
         // succeeded without finding an update.
         return update.value() ? to_json(*update.value()) : Json(nullptr);
       }},
      {"install_manager_update", Runs::WorkerPool,
       {string_arg("url"), string_arg("expectedSha256"), string_arg("filename"), channel_arg("onProgress")},
       [](const Args& args, Context& context) -> Result<Json> {
         // The order must follow the members of UpdateRequest: url, expected_sha256, filename. All
         // three are strings, so the compiler would not notice an exchange.
         const UpdateRequest request{args.string("url"), args.string("expectedSha256"), args.string("filename")};
         // The one row that uses its Context: exit_app lets the update end this process after the
         // new copy has been started. Success is answered with null.
         return answer(install_manager_update(request, *args.channel("onProgress"), context.exit_app));
       }},
      {"download_and_open_manager_update", Runs::WorkerPool,
       {string_arg("url"), string_arg("expectedSha256"), string_arg("filename"), channel_arg("onProgress")},
       [](const Args& args, Context&) -> Result<Json> {
         // The same request as in the row above, but no exit_app is handed over, since this route
         // leaves the manager running. The answer is the stored file's path.
         const UpdateRequest request{args.string("url"), args.string("expectedSha256"), args.string("filename")};
         return answer(download_and_open_manager_update(request, *args.channel("onProgress")));
       }},
  };
  return table;
}

}  // namespace ta::commands
