#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/os_error.hpp"
#include "base/platform.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace ta::process {
namespace {

struct Pipe {
  UniqueFd read, write;
  bool open() {
    int fds[2];
    if (!platform::open_pipe_closed_on_exec(fds)) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// The manager ignores SIGPIPE (a closed standard output must not end it); the
// programs it starts get the default action back, as they expect.
struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() {
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Reads both pipes until each reaches its end, without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  char buffer[16384];
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// The program's exit status; the error is the system's reason when it cannot
// be waited for (then nothing is known about how the program ended).
Result<Output> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return error(ErrorKind::Tool, last_os_error_text());
  }
  Output output;
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  return output;
}

}  // namespace

Result<Output> run(const std::string& program, const std::vector<std::string>& args, Capture capture) {
  SpawnActions spawn;
  Pipe out, err;
  if (capture == Capture::Output) {
    if (!out.open() || !err.open()) return error(ErrorKind::Tool, last_os_error_text());
    posix_spawn_file_actions_adddup2(&spawn.actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, err.write.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  auto argv = make_argv(program, args);
  SpawnAttributes attributes;
  pid_t pid = 0;
  if (int code = ::posix_spawnp(&pid, program.c_str(), &spawn.actions, &attributes.attributes, argv.data(), environ);
      code != 0)
    return error(ErrorKind::Tool, os_error_text(code));

  std::string standard_output, standard_error;
  if (capture == Capture::Output) {
    out.write.reset();
    err.write.reset();
    drain(out.read.get(), err.read.get(), standard_output, standard_error);
  }
  auto waited = wait_for(pid);
  if (!waited) return waited.error().within("could not wait for " + program);
  Output& output = waited.value();
  output.standard_output = std::move(standard_output);
  output.standard_error = std::move(standard_error);
  return output;
}

Result<void> start(const std::string& program, const std::vector<std::string>& args) {
  auto argv = make_argv(program, args);
  // Carries the errno of a failed start; closed unwritten when exec succeeds.
  Pipe failure;
  if (!failure.open()) return error(ErrorKind::Tool, last_os_error_text());

  // Nobody waits for the program, so it must not be our child: a short-lived
  // middle child starts it and ends at once, and the system adopts it. Between
  // fork and exec only async-signal-safe calls.
  const pid_t middle = ::fork();
  if (middle < 0) return error(ErrorKind::Tool, last_os_error_text());
  if (middle == 0) {
    const pid_t child = ::fork();
    if (child > 0) ::_exit(0);
    if (child == 0) {
      ::signal(SIGPIPE, SIG_DFL);  // we ignore it; the program gets the default back
      ::execvp(program.c_str(), argv.data());
    }
    // The fork or the exec failed.
    const int code = errno;
    static_cast<void>(!::write(failure.write.get(), &code, sizeof code));
    ::_exit(127);
  }
  failure.write.reset();
  int code = 0;
  ssize_t n;
  while ((n = ::read(failure.read.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  static_cast<void>(wait_for(middle));
  if (n == sizeof code) return error(ErrorKind::Tool, os_error_text(code));
  return {};
}

}  // namespace ta::process
