#pragma once
// Plug-in bundles laid out for tests, and a fixture whose plug-in folders sit
// in its own temporary HOME.

#include <filesystem>
#include <string>

#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"

namespace ta::testing {

// A bundle folder whose Info.plist names its version.
inline std::filesystem::path make_bundle(const std::filesystem::path& bundle, const std::string& version) {
  write_file(bundle / "Contents/Info.plist", "version " + version);
  write_file(bundle / "Contents/MacOS" / version, "binary " + version);
  return bundle;
}

class PluginFoldersTest : public IsolatedTest {
 protected:
  std::filesystem::path plugins() const { return home() / "Library/Audio/Plug-Ins"; }
  ToolFolder tools;  // no xattr unless a test adds one
};

}  // namespace ta::testing
