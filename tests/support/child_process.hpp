#pragma once
// Runs part of a test in a forked child, for conditions a test cannot undo in
// its own process (lower privileges, resource limits).

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ta::testing {

// Runs `body` in a child process and answers the text it returned. A child
// that does not end normally fails the calling test.
std::string text_from_child(const std::function<std::string()>& body);

// Runs each body in a child process of its own, all of them forked before any
// starts and then let go at the same moment, and answers their texts in order.
std::vector<std::string> texts_from_children_at_once(const std::vector<std::function<std::string()>>& bodies);

// A child process forked at construction, which runs `body` once start() is
// called, beside the test: for a test that must act while the child works.
// Fork it before the test starts any thread of its own.
class StartedLater {
 public:
  explicit StartedLater(const std::function<std::string()>& body);
  ~StartedLater();
  StartedLater(const StartedLater&) = delete;
  StartedLater& operator=(const StartedLater&) = delete;

  void start();
  // The child's process id, to send it signals.
  pid_t pid() const { return pid_; }
  // Waits for the child to end and answers the text it returned.
  std::string text();

 private:
  int go_ = -1;  // the writing end the child waits on
  pid_t pid_ = -1;
  int text_ = -1;
  bool ended_ = false;
};

// The id of a process that has ended: nothing runs under it.
pid_t ended_process();

// The same in a child that first becomes the unprivileged user "nobody" when
// we are root, since root ignores permission bits. The child answers
// "could not become the user nobody" if it cannot.
std::string text_from_unprivileged_child(const std::function<std::string()>& body);

// Hands `root` and everything below it to "nobody" when we are root, so that
// an unprivileged child may work there.
void give_to_unprivileged_user(const std::filesystem::path& root);

}  // namespace ta::testing
