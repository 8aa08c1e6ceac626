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
// reports what it placed, or why it did not. Answers whether it did. The
// history notes it as `action`, by default an install, update or reinstall
// by the version it replaces.
bool install_reported(Report& report, engine::Engine& engine, engine::InstallRequest request, const std::string& name,
                      std::string_view action = {});

// Asks the service where to download `product`'s build for `platform`, then
// installs it as install_reported does. Answers whether it did.
bool install_from_service(Report& report, engine::Engine& engine, account::Account& account,
                          const account::CatalogueProduct& product, const std::string& platform,
                          std::string_view action = {});

// Installs `record`'s plug-in again from the package its install kept, and
// records it again with the version installed, a repair in the history.
// Nothing, and nothing reported, when no package of the installed version is
// kept; else whether it did.
std::optional<bool> reinstall_kept(Report& report, engine::Engine& engine,
                                   const plugins::InstalledPluginRecord& record);

}  // namespace ta::cli
