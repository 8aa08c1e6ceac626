#pragma once
// A folder of fake host tools put first on PATH for the length of a test.

#include <filesystem>
#include <string>

#include "support/temp_env.hpp"

namespace ta::testing {

class ToolFolder {
 public:
  // PATH becomes this folder followed by `rest`.
  explicit ToolFolder(const std::string& rest = "/usr/bin:/bin")
      : path_env_("PATH", dir_.path().string() + ":" + rest) {}

  // Adds the tool `name` running `script` under /bin/sh.
  void add(const std::string& name, const std::string& script) const {
    const std::filesystem::path tool = dir_.path() / name;
    write_file(tool, "#!/bin/sh\n" + script + "\n");
    std::filesystem::permissions(tool, std::filesystem::perms(0755));
  }

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv path_env_;
};

}  // namespace ta::testing
