#pragma once
// Every test runs with its own home and temporary folder, so nothing touches
// the machine's real ones: the domain is handed them as Places, and HOME and
// TMPDIR name them for what reads the environment (a front end's composition
// root, a child process).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/places.hpp"

namespace ta::testing {

// A fresh temporary folder, removed with its contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment value (or unsets it with nullopt) and restores the old one.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A test fixture with a temporary HOME and TMPDIR.
class IsolatedTest : public ::testing::Test {
 protected:
  const std::filesystem::path& home() const { return home_.path(); }
  const std::filesystem::path& tmp() const { return tmp_.path(); }
  // The places below home() and tmp().
  const Places& places() const { return places_; }

 private:
  TempDir home_, tmp_;
  Places places_ = Places::below(home_.path(), tmp_.path());
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv tmp_env_{"TMPDIR", tmp_.path().string()};
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// write_file, then mode 0755.
void write_executable(const std::filesystem::path& path, const std::string& script);

// The names of the entries in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Every path below `root`, relative and sorted; folders end with "/".
std::vector<std::string> tree(const std::filesystem::path& root);

}  // namespace ta::testing
