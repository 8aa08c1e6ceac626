#pragma once
// The command-line program's sign-in, kept between runs in the manager's data
// folder in a file only its owner may read, and changed by one run at a time.
// (The window keeps its sign-in in page memory only.) The password is never
// kept, only the service's tokens.

#include <optional>
#include <string_view>

#include "account/service.hpp"
#include "base/places.hpp"
#include "base/result.hpp"

namespace ta::account {

inline constexpr std::string_view saved_sign_in_file_name = "session.json";

// The kept sign-in, nothing when there is none. Errors: those of
// manager_data_dir(), "failed to read the saved sign-in {path}: {error}" (not a
// regular file or a link, larger than 1 MiB, not JSON, a field missing or of the
// wrong type).
Result<std::optional<SignIn>> load_saved_sign_in(const Places& places);

// Keeps `sign_in` in place of any other, readable by its owner only. Errors:
// those of manager_data_dir(), "failed to save the sign-in: {error}".
Result<void> save_sign_in(const Places& places, const SignIn& sign_in);

// Forgets the kept sign-in: true when there was one; none kept is no error.
Result<bool> forget_sign_in(const Places& places);

// Forgets the kept sign-in if it is still `ended`, one the service will not
// renew; tokens that another run renewed meanwhile stay.
Result<void> forget_ended_sign_in(const Places& places, const SignIn& ended);

}  // namespace ta::account
