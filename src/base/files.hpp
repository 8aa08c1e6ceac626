#pragma once
// Whole-file and bounded reads, crash-safe whole-file writes, and free space.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace ta {

// The file's bytes. The error is the system's text, e.g.
// "Is a directory (os error 21)".
Result<std::string> read_file(const std::filesystem::path& path);

// The bytes of the regular file at `path`, which may hold at most `max_bytes`:
// for a file read back that anyone may have replaced. A link, a folder, a pipe
// or a device there is refused without waiting on it. Errors: the system's
// text, "not a regular file", "larger than {max_bytes} bytes".
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The end of a file: its last `max_bytes` bytes, or all of it when it is no
// longer (then `from_start`).
struct FileTail {
  std::string bytes;
  bool from_start;
};
Result<FileTail> read_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes);

// The SHA-256 of the file's content (a symbolic link is followed), read in
// pieces; `read_bytes`, when given, is told the size of each piece read.
// The error is the system's text.
Result<std::string> file_sha256(const std::filesystem::path& path,
                                const std::function<void(std::uint64_t bytes)>& read_bytes = {});

// Whether a file written whole must reach the disk before it takes its name:
// so that it survives a power cut (to_disk), or only a kill or a crash of the
// program (not_needed: for a copy that is checked again wherever it is used).
enum class Durability { to_disk, not_needed };

// A file that appears at its path whole or not at all: it is written to a
// hidden temporary file in the same folder, then flushed and renamed over the
// path by commit(). Dropped without a commit, the temporary file is removed, so
// a failure leaves the old file untouched and nothing beside it. A new file
// gets 0666 before the umask; a replaced file keeps its permission bits. Errors
// are the system's text.
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::filesystem::path& path);
  // An AtomicFile whose content is written to the named file `partial` (made
  // when missing) after the first `kept_bytes` it already holds, so that a
  // write cut short by a kill or given up with keep() can be continued. It
  // answers the bytes kept, which are fewer when `partial` holds fewer.
  // Written in place, `partial` must be a regular file: anything else there
  // (a link, a folder, a FIFO, a device) is removed, never what it leads to,
  // and the content starts afresh.
  static Result<std::pair<AtomicFile, std::uint64_t>> continue_in(const std::filesystem::path& path,
                                                                  const std::filesystem::path& partial,
                                                                  std::uint64_t kept_bytes);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  const std::filesystem::path& path() const { return path_; }
  // Where the content is until commit() gives it the name path(): it can be
  // read there meanwhile.
  const std::filesystem::path& temporary_path() const { return temporary_; }
  Result<void> write(std::string_view bytes);
  // Starts writing `length` bytes from `offset` to the disk without waiting,
  // so that commit() finds less to do.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  // Lets only the owner read or write the file, before anything is written.
  Result<void> restrict_to_owner();
  // Drops everything written so far, to write the content afresh.
  Result<void> restart();
  Result<void> commit(Durability durability = Durability::to_disk);
  // Closes the file and leaves what was written, to be continued later.
  void keep();

 private:
  AtomicFile(std::filesystem::path path, std::filesystem::path temporary, UniqueFd file);

  std::filesystem::path path_;
  std::filesystem::path temporary_;  // empty once committed or moved from
  UniqueFd file_;
};

// Removes from `folder` the temporary files AtomicFile made for a file named
// `target_name` (for any name when empty) that a process left behind, killed
// before its commit. Only regular files named exactly as AtomicFile names them
// are touched, and none that a writer still holds: AtomicFile keeps its
// temporary locked (flock) while it writes, and the system drops the lock the
// moment the writer dies, reaped or not.
void remove_stale_atomic_temporaries(const std::filesystem::path& folder, std::string_view target_name = {});

// Whether `path` is a temporary file that AtomicFile made and a writer still
// holds, in this process or another.
bool is_temporary_of_running_writer(const std::filesystem::path& path);

// Who may read a file written whole: as before (or as the umask lets a new
// file be), or only its owner.
enum class FileAccess { kept, owner_only };

// Replaces the file at `path` with `bytes` through an AtomicFile.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               FileAccess access = FileAccess::kept);

// The sizes of the regular files at or below `path` added up; links are not
// followed (a link at `path` counts nothing), and what cannot be looked at
// counts nothing.
std::uint64_t bytes_below(const std::filesystem::path& path);

// Creates `folder` with its missing parents (0777 before the umask). The error
// is the system's text.
Result<void> create_folders(const std::filesystem::path& folder);

// Creates `folder` below `trusted` as create_folders does, each step without
// following a link, and refuses it unless every folder below `trusted` down
// to `folder` is this user's own and not a link: for folders in a place that
// others may write (the shared temporary folder), where another account could
// make one of them first, or a link, to have files written through it.
// `trusted` is taken as it is. Errors: "{path} is a symbolic link", "{path} is
// not a folder", "{path} belongs to another user", the system's text.
Result<void> create_own_folders(const std::filesystem::path& trusted, const std::filesystem::path& folder);

// The refusals of create_own_folders for folders that exist, without making any.
Result<void> check_own_folders(const std::filesystem::path& trusted, const std::filesystem::path& folder);

// The folders that creating `folder` with its parents would make, innermost
// first, so that a step that fails can take them back.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder);

// Removes each of `folders` in order where it is empty; one that something has
// been put into since stays.
void remove_empty_folders(const std::vector<std::filesystem::path>& folders);

// The bytes an unprivileged process may still write to the file system that
// holds `folder`.
Result<std::uint64_t> free_space(const std::filesystem::path& folder);

// The refusal of a write that needs more room than the file system of `folder`
// has: "not enough free space: {needed} bytes needed, {free} bytes free in {folder}".
Error not_enough_space(std::uint64_t needed, std::uint64_t free, const std::filesystem::path& folder);

}  // namespace ta
