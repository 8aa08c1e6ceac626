/*
 * Runs a test's function in a forked child and brings the text it returns back through a pipe. A
 * second pipe serves as a starting gate: children block reading it until its last writing end is
 * closed, which lets several start together or one start on demand. The parent then reads each
 * text to its end and reaps the child.
 */
#include "support/child_process.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ta::testing {

namespace {

// A forked child that answers one text through a pipe.
struct Child {
  pid_t pid = -1;
  int text = -1;  // the pipe's reading end
};

// Forks a child that waits until `go` reads to its end (when nothing holds
// its writing end any more), then runs `body` and sends its text.
Child fork_child(const std::function<std::string()>& body, const int go[2]) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::close(go[1]);
    char ignored;
    // Nothing is ever written to the gate; read answers 0 once all writing ends are closed, the
    // child's own copy included.
    while (::read(go[0], &ignored, 1) > 0) {
    }
    const std::string text = body();
    const bool sent = ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

std::string text_of(const Child& child) {
  if (child.pid < 0) return "fork failed";
  std::string text;
  char buffer[4096];
  // Reading comes before waitpid: a child whose text overfills the pipe blocks in write until it
  // is read, and waiting for it first would never end.
  for (ssize_t n; (n = ::read(child.text, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(child.text);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return text;
}

}  // namespace

std::string text_from_child(const std::function<std::string()>& body) {
  return texts_from_children_at_once({body}).front();
}

std::vector<std::string> texts_from_children_at_once(const std::vector<std::function<std::string()>>& bodies) {
  int go[2];
  if (::pipe(go) != 0) return std::vector<std::string>(bodies.size(), "pipe failed");
  std::vector<Child> children;
  // The parent holds the gate open until the last child is forked, so none runs ahead of the
  // others.
  for (const auto& body : bodies) children.push_back(fork_child(body, go));
  ::close(go[0]);
  ::close(go[1]);
  std::vector<std::string> texts;
  for (const Child& child : children) texts.push_back(text_of(child));
  return texts;
}

StartedLater::StartedLater(const std::function<std::string()>& body) {
  int go[2];
  if (::pipe(go) != 0) return;
  const Child child = fork_child(body, go);
  ::close(go[0]);
  // Keeping this end open is what holds the child back until start().
  go_ = go[1];
  pid_ = child.pid;
  text_ = child.text;
}

StartedLater::~StartedLater() {
  // A child whose text was not asked for is still released and reaped here, so it does not outlive
  // the test.
  if (!ended_) static_cast<void>(text());
}

void StartedLater::start() {
  if (go_ >= 0) ::close(go_);
  // Makes a second call harmless: text() calls start() again, and the closed number may by then
  // belong to another file.
  go_ = -1;
}

std::string StartedLater::text() {
  start();
  ended_ = true;
  return text_of({pid_, text_});
}

pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

std::string text_from_unprivileged_child(const std::function<std::string()>& body) {
  return text_from_child([&]() -> std::string {
    const passwd* nobody = ::getpwnam("nobody");
    // The groups have to be given up before the user, since setuid takes away the right to change
    // them. Without root the body runs as the current user.
    if (::geteuid() == 0 &&
        (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
      return "could not become the user nobody";
    return body();
  });
}

void give_to_unprivileged_user(const std::filesystem::path& root) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0) return;
  ASSERT_NE(nobody, nullptr) << "there is no user nobody";
  // lchown changes a link itself, not its target. The iterator below leaves out the root, so it is
  // handed over here.
  ASSERT_EQ(::lchown(root.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
}

}  // namespace ta::testing
