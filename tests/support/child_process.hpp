#pragma once
// Runs part of a test in a forked child, for conditions a test cannot undo in
// its own process (lower privileges, resource limits).

#include <filesystem>
#include <functional>
#include <string>

namespace ta::testing {

// Runs `body` in a child process and answers the text it returned. A child
// that does not end normally fails the calling test.
std::string text_from_child(const std::function<std::string()>& body);

// The same in a child that first becomes the unprivileged user "nobody" when
// we are root, since root ignores permission bits. The child answers
// "could not become the user nobody" if it cannot.
std::string text_from_unprivileged_child(const std::function<std::string()>& body);

// Hands `root` and everything below it to "nobody" when we are root, so that
// an unprivileged child may work there.
void give_to_unprivileged_user(const std::filesystem::path& root);

}  // namespace ta::testing
