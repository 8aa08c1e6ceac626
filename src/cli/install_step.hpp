#pragma once
// One plug-in installed from the command line as the window installs it: the
// same native install, the same record in the installed manifest afterwards,
// its progress and its end reported.

#include <filesystem>
#include <optional>
#include <string>

#include "account/service.hpp"
#include "cli/report.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"

namespace ta::cli {

// The package file name the window gives a product's build:
// "{slug without -beta}-{version or latest}-{platform}.zip".
std::string package_file_name(const std::string& product_slug, const std::optional<std::string>& version,
                              std::string_view platform);

// What the manifest records of an install of `slug`'s build `version`
// ("unknown" when its download named none) that placed `result`.
plugins::InstalledPluginRecord installed_record(const std::string& slug, const std::optional<std::string>& version,
                                                bool beta_only, const plugins::InstallResult& result,
                                                std::string installed_at);

// Asks the service where to download `product`'s build for `platform`, then
// downloads, checks and installs it and records it. Answers whether it did.
bool install_from_service(Report& report, account::Account& account, const account::CatalogueProduct& product,
                          const std::string& platform);

// Installs the package at `package` (of `product_slug`'s build `version`, with
// the digest `sha256`) without the network, and records it. Answers whether it did.
bool install_from_file(Report& report, const std::string& product_slug, const std::string& name,
                       const std::string& version, bool beta_only, const std::string& sha256,
                       const std::filesystem::path& package, std::string_view platform);

// Installs `record`'s plug-in again from the package its install kept, and
// records it again with the version installed. Nothing, and nothing
// reported, when no package of the installed version is kept; else whether
// it did.
std::optional<bool> reinstall_kept(Report& report, const plugins::InstalledPluginRecord& record);

}  // namespace ta::cli
