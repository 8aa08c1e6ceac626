#pragma once
// One plug-in installed from the command line through the engine's install
// chain, as the window installs it, its progress and its end reported.

#include <optional>
#include <string>
#include <string_view>

#include "account/service.hpp"
#include "cli/report.hpp"
#include "engine/engine.hpp"
#include "plugins/manifest.hpp"

namespace ta::cli {

// Installs `request` (its progress and phases reported under `name`) and
// reports what it placed, or why it did not (see report_installed for
// `downgrade_command`). Answers whether it did. The history notes it as
// `action`, by default an install, update or reinstall by the version it replaces.
bool install_reported(Report& report, engine::Engine& engine, engine::InstallRequest request, const std::string& name,
                      std::string_view action = {}, std::string_view downgrade_command = {});

// Installs `request` through the engine, which Ctrl-C pauses (Interruption),
// and notes it in the history as install_reported does. It reports nothing,
// so that it may run on a thread of its own (see report_installed).
Result<engine::Installed> install_noted(Report& report, engine::Engine& engine, const engine::InstallRequest& request,
                                        std::string_view action = {});

// Reports an installation and its record, or why there is neither; a paused
// one is no failure. A release refused for being older than the installed
// version is told the `downgrade_command` that installs it all the same,
// when there is one. Answers whether it installed.
bool report_installed(Report& report, const std::string& slug, const Result<engine::Installed>& installed,
                      std::string_view downgrade_command = {});

// Asks the service where to download `product`'s build for `platform`: the
// request to install it, with the maker's statement the answer brings,
// without progress sinks.
Result<engine::InstallRequest> request_from_service(account::Account& account, const account::CatalogueProduct& product,
                                                    const std::string& platform);

// Installs `record`'s plug-in again from the package its install kept, and
// records it again with the version installed, a repair in the history.
// Nothing, and nothing reported, when no package of the installed version is
// kept; else whether it did.
std::optional<bool> reinstall_kept(Report& report, engine::Engine& engine,
                                   const plugins::InstalledPluginRecord& record);

}  // namespace ta::cli
