#include "bridge/commands/local_state.hpp"

#include "base/text.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"

namespace ta::bridge::commands {

Result<Json> installed_manifest(const NoArgs&, Context&) {
  auto records = plugins::load_manifest();
  if (!records) return records.error();
  return plugins::to_json(records.value());
}

Result<Json> record_install(const RecordInstallRequest& request, Context&) {
  if (auto recorded = plugins::record_install(request.entry); !recorded) return recorded.error();
  return Json(nullptr);
}

Result<Json> plugin_folders(const NoArgs&, Context&) {
  auto folders = plugins::plugin_folders();
  if (!folders) return folders.error();
  return Json{{"vst3", {to_display_text(folders.value().vst3.string())}},
              {"au", {to_display_text(folders.value().au.string())}}};
}

Result<Json> save_custom_folders(const CustomFoldersRequest& request, Context&) {
  if (auto saved = plugins::save_config({request.vst3_path, request.au_path}); !saved) return saved.error();
  return Json(nullptr);
}

}  // namespace ta::bridge::commands
