#pragma once
// The calls whose form differs between the systems the manager is built on.
// Each has one definition per system: platform_linux.cpp and
// platform_macos.cpp; nothing else in the core names a system-only call.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace ta::platform {

// The system's short name, for the log's start line: "linux" or "macos".
extern const std::string_view os_name;

// Fills up to `length` bytes of `buffer` with the system's random bytes, as
// read(2) answers: the count filled, or -1 with errno set.
ssize_t random_bytes(void* buffer, std::size_t length);

// Opens a pipe whose two ends are closed in programs this process starts, in
// one step so that a program started meanwhile by another thread gets neither.
// False with errno set on failure.
bool open_pipe_closed_on_exec(int fds[2]);

// The signal's short name without "SIG" ("SEGV"), or nullptr for a number the
// system does not name. Safe in a signal handler.
const char* signal_abbreviation(int signal_number);

// Names the calling thread for debuggers and crash reports; the system keeps
// the first 15 bytes.
void name_current_thread(const char* name);

// Whether the calling thread is the process's first one.
bool on_main_thread();

// Swaps the entries at `a` and `b` (files or folders, both present, in one file
// system) in one step: 0, or -1 with errno set (ENOSYS, EINVAL or ENOTSUP where
// the system or the file system has no such step).
int exchange_names(const std::filesystem::path& a, const std::filesystem::path& b);

// Makes the new file `target` a clone of the open file `source` sharing its
// blocks, with its permission bits. False where the system or the file system
// cannot, `target` then not made.
bool clone_into_new_file(int source, const std::filesystem::path& target);

// What copy_in_kernel did.
enum class KernelCopy {
  Complete,  // `target` holds all of `source`
  Partial,   // the caller copies the rest, from both files' current offsets
  Failed,    // errno says why
};

// Copies the open file `source`, `size` bytes, into the open, empty file
// `target` without passing the bytes through this process: a clone sharing
// the source's blocks where the file system can make one, else a copy inside
// the kernel, as far as the system offers one.
KernelCopy copy_in_kernel(int source, int target, off_t size);

// Starts writing the `length` bytes of the open file `file` from `offset` to
// the disk without waiting for them, so that a later fsync finds less to do.
// Only a hint: where the system has no such call it does nothing.
void start_writeback(int file, off_t offset, off_t length);

// The user's own temporary folder where the system gives each user one.
std::optional<std::filesystem::path> user_temp_folder();

// The running program's file. Error: "failed to resolve current exe: {error}".
Result<std::filesystem::path> executable_path();

// The width in columns of the terminal `fd` is open on; nothing when it is
// not a terminal or the terminal does not say.
std::optional<int> terminal_columns(int fd);

// A process that has a file open or mapped.
struct ProcessUsing {
  pid_t pid = 0;
  std::string name;  // the system's short name of its program
};

// The processes other than this one that have a file at or below `folder`
// (a plug-in bundle, say) open or mapped, by pid; a file already deleted
// that one still maps counts at the name it had. Processes this one may not
// look into are left out: what it answers is what the system lets it see.
std::vector<ProcessUsing> processes_using(const std::filesystem::path& folder);

}  // namespace ta::platform
