#pragma once
// Environment values as text, the rule for names that must stay one path
// component, and paths compared as the system writes them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ta {

// The value of the environment variable `name`, or nothing when it is unset or
// not valid UTF-8 text.
std::optional<std::string> env_text(const char* name);

// Refuses a value that is not one plain path component: empty, "." or "..",
// or holding "/" or NUL. `key` names the argument in the error.
Result<void> check_path_component(std::string_view key, std::string_view value);

// Whether `steps` is one or more plain names joined by "/": none of them
// empty, "." or "..", and no NUL anywhere. A path that passes means what it
// reads; "/" before it makes it absolute.
bool is_plain_steps(std::string_view steps);

// `path` as the system names the file it leads to: absolute, its links
// resolved, without a trailing "/"; nothing when that cannot be made.
std::optional<std::string> resolved_path_text(const std::filesystem::path& path);

// Whether the path text `path` is `folder` or lies below it.
bool is_at_or_below(std::string_view path, std::string_view folder);

}  // namespace ta
