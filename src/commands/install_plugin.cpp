/*
 * Chains the stages of a plug-in installation, each feeding the next: the download yields a
 * package path, a ZIP is unpacked beside it, and the unpacked folder is handed to the bundle
 * installer. An error from one stage ends the chain, while a package that is not a ZIP stops early
 * as a success.
 */
#include "commands/install_plugin.hpp"

#include <algorithm>
#include <cctype>

#include "commands/bundles.hpp"
#include "commands/extract.hpp"
#include "commands/text.hpp"

namespace ta::commands {
namespace fs = std::filesystem;

Json to_json(const InstallResult& result) {
  Json json;
  json["mode"] = result.mode;
  json["downloaded_path"] = result.downloaded_path;
  json["installed_paths"] = result.installed_paths;
  return json;
}

bool is_zip_package(std::string_view filename) {
  const auto dot = filename.rfind('.');
  // For "v1.2.zip" the last dot is at 4 and the extension is "zip"; ".zip" has its dot at 0 and
  // counts as a bare name.
  if (dot == filename.npos || dot == 0) return false;
  const std::string_view extension = filename.substr(dot + 1);
  return std::equal(extension.begin(), extension.end(), std::string_view("zip").begin(), std::string_view("zip").end(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

Result<InstallResult> download_and_install_plugin(const PackageDownload& request, ProgressSender& progress) {
  auto package = download_package(request, progress);
  if (!package) return err(package.error());
  InstallResult result{"downloaded", to_display_text(package.value().string()), {}};
  if (!is_zip_package(request.filename)) return result;

  const fs::path extraction_dir = package.value().parent_path() / "extracted";
  if (auto unpacked = unpack_package(package.value(), extraction_dir); !unpacked) return err(unpacked.error());
  auto installed = install_macos_plugins(extraction_dir);
  if (!installed) return err(installed.error());

  result.installed_paths = std::move(installed.value());
  // A ZIP that yields no bundles is still a success and keeps the mode "downloaded".
  if (!result.installed_paths.empty()) result.mode = "installed";
  return result;
}

}  // namespace ta::commands
