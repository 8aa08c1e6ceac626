/*
 * Brings a package into a plug-in's cache folder, from the network or from a file on disk, and
 * checks it against the request's SHA-256. A download first looks for a partial package that
 * matches the request, hands its size and validator to the transfer, and records the new state
 * once a body arrives. A copy is hashed as it is written and goes back to the caller as an open
 * AtomicFile. download_package wraps the download with the cache folder held and clears the
 * partial afterwards.
 */
#include "plugins/package_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "base/unique_fd.hpp"
#include "net/body_writer.hpp"
#include "plugins/paused.hpp"

namespace ta::plugins {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view package_read_failed = "failed to read package";

}  // namespace

Result<fs::path> download_continuably(const CacheFolder& folder, const PackageDownload& request,
                                      net::ProgressSink& progress, const net::StopSignal& stop,
                                      const net::ResumePolicy& resume, StatusLine& status) {
  const fs::path package = folder.path() / request.filename;
  const fs::path partial = partial_package_path(folder.path(), request.filename);
  net::Continuable continuable{.stop = stop, .partial = partial};
  const auto read = kept_partial(folder.path());
  if (!read) log::write(log::commands_target, log::Level::Warn, "starting the download over: " + read.error().message);
  const auto kept = read ? read.value() : std::nullopt;
  std::error_code ec;
  // Both name and digest must match: the same file name with another digest is a different build,
  // and its bytes cannot begin this one.
  if (kept && kept->filename == request.filename && digests_match(kept->expected_sha256, request.expected_sha256)) {
    continuable.kept_bytes = fs::file_size(partial, ec);
    // On failure file_size returns the largest value of its type, not zero, so the count is reset
    // and the download starts from the first byte.
    if (ec) continuable.kept_bytes = 0;
    continuable.validator = kept->validator;
    continuable.total_bytes = kept->total_bytes;
    if (continuable.kept_bytes > 0) status.send({.phase = InstallPhase::verifying});
  } else if (kept || !read) {
    remove_partial(folder.path());  // part of another package, or of none it can tell
  }
  // Captures the folder and the request by reference, which holds because it is used only during
  // the download_to_file call below.
  continuable.on_body = [&](const std::optional<std::string>& validator, std::optional<std::uint64_t> total) {
    // Without its record a kept partial is only started over; the download goes on either way.
    static_cast<void>(record_partial(
        folder.path(), {request.plugin_slug, request.filename, request.expected_sha256, total, validator}));
  };

  net::ResumePolicy told = resume;
  // Wraps the caller's pause to report the wait. The original is captured by value, since this
  // assignment replaces the one in the copied policy. After a wait ended by a stop, no
  // "downloading" is sent, as no further try follows.
  told.pause = [&, pause = resume.pause](std::chrono::seconds wait, const net::StopSignal& stopping) {
    status.send({.phase = InstallPhase::retrying, .seconds = static_cast<std::uint64_t>(wait.count())});
    pause(wait, stopping);
    if (!stopping.stopped()) status.send({.phase = InstallPhase::downloading});
  };
  status.send({.phase = InstallPhase::downloading});
  // The package is checked again wherever it is used (unpacked at once, or
  // against its receipt before a repair), so it need not survive a power cut.
  auto downloaded = net::download_to_file({.url = request.url,
                                           .expected_sha256 = request.expected_sha256,
                                           .path = package,
                                           .progress = progress,
                                           .texts = package_download_texts,
                                           .policy = told,
                                           .continuable = &continuable,
                                           .durability = Durability::not_needed});
  if (!downloaded) return downloaded.error();
  return package;
}

Result<AtomicFile> copy_package(const fs::path& source, const fs::path& target, const std::string& expected_sha256) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return error(ErrorKind::NotFound, last_os_error_text()).within(package_read_failed);
  auto out = AtomicFile::create(target);
  if (!out) return out.error().within(package_download_texts.write_failed);
  net::BodyWriter body(out.value(), 0, Durability::not_needed);
  // Read in pieces of 1 MiB, so memory use does not grow with the package; a 2.5 MiB file takes at
  // least three reads.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      return error(ErrorKind::Io, last_os_error_text()).within(package_read_failed);
    }
    if (auto queued = body.append({buffer.data(), static_cast<std::size_t>(count)}); !queued)
      return queued.error().within(package_download_texts.write_failed);
  }
  auto digest = body.hex_digest();
  if (!digest) return digest.error().within(package_download_texts.write_failed);
  // The digest covers the bytes that were copied, so a source changed during the reading is caught
  // here too. On a mismatch the caller gets no file to put in place.
  if (!digests_match(digest.value(), expected_sha256))
    return error(ErrorKind::Integrity, package_download_texts.mismatch);
  return std::move(out.value());
}

Result<fs::path> download_package(const Places& places, const PackageDownload& request, net::ProgressSink& progress,
                                  const net::ResumePolicy& resume) {
  // This signal is local and const, so no caller can cancel or pause this download through it.
  const net::StopSignal stop;
  auto folder = CacheFolder::make(places, request.plugin_slug, request.filename, stop);
  if (!folder) return folder.error();
  // With a null sink the phases are dropped; only `progress` reports here.
  StatusLine nowhere(nullptr);
  auto package = download_continuably(folder.value(), request, progress, stop, resume, nowhere);
  // Only quitting keeps a partial package here; done or failed, its record goes.
  if (!stop.stopped()) remove_partial(folder.value().path());
  return package;
}

}  // namespace ta::plugins
