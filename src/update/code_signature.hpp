#pragma once
// The host's check of an application bundle's code signature (`codesign`),
// which a new copy of the manager passes before it replaces the running one.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace ta::update {

// The team identifier `codesign -dv` reports for `bundle`. Error (Untrusted):
// "{what} has no team identifier: {codesign's reason}" when it reports none.
Result<std::string> signing_team(const std::filesystem::path& bundle, std::string_view what);

// Whether `copy` passes `codesign --verify --deep --strict` and is signed by
// `team`. Errors (Untrusted): "the new copy's code signature is not valid:
// {codesign's reason}", "the new copy is signed by team {its team}, not
// {team}", or the copy's signing_team error.
Result<void> check_new_copy_signature(const std::filesystem::path& copy, const std::string& team);

}  // namespace ta::update
