#pragma once
// Where the manager's files go, as the environment says, and the rule for
// names that must stay one path component.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ta {

// The value of the environment variable `name`, or nothing when it is unset or
// not valid UTF-8 text.
std::optional<std::string> env_text(const char* name);

// Where the user's home folder comes from. Settings, plug-in folders and the
// manifest take the environment value HOME as it is, since whoever sets it for
// the process means it, and have no folder without it. The log must find its
// folder even then, so for it the system's account record stands in for an
// unset HOME. (The crash hook reads HOME alone, inside a signal handler.)
enum class HomeRule { Environment, EnvironmentOrAccount };

// The user's home folder by `rule`, unaltered. Fails with "HOME is not set"
// when there is none (for HomeRule::Environment also when HOME is not text).
Result<std::filesystem::path> home_folder(HomeRule rule = HomeRule::Environment);

// TMPDIR when set (and not empty), else the per-user temporary folder the
// system reports, else /tmp.
std::filesystem::path system_temp_folder();

// {system temporary folder}/tarnvale-manager: the download cache and update folders.
std::filesystem::path manager_temp_folder();

// Refuses a value that is not one plain path component: empty, "." or "..",
// or holding "/" or NUL. `key` names the argument in the error.
Result<void> check_path_component(std::string_view key, std::string_view value);

// Whether `steps` is one or more plain names joined by "/": none of them
// empty, "." or "..", and no NUL anywhere. A path that passes means what it
// reads; "/" before it makes it absolute.
bool is_plain_steps(std::string_view steps);

}  // namespace ta
