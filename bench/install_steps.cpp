// Runs one step of a plug-in installation, as the manager runs it, so that
// bench/compare.py can time it beside the command-line tools doing the same:
//   ta_install_steps install URL SHA256 FILENAME   the whole install_package, then
//                                                  its time and resident memory
//   ta_install_steps download URL SHA256 PATH      download and verify only
//   ta_install_steps digest FILE                   SHA-256 of a file
//   ta_install_steps extract PACKAGE FOLDER        unpack a package file
//   ta_install_steps copy FOLDER TARGET            copy a bundle folder
//   ta_install_steps verify SLUG                    the quick check of an installed
//                                                  plug-in against its receipt, then
//                                                  "seconds S" (the check alone, not the
//                                                  process's start); fails unless intact
//   ta_install_steps resume URL SHA256 KEEP        the download of install_package
//                                                  from the start, then paused after
//                                                  KEEP bytes and continued
// Prints the failure text and exits 1 when the step fails. The install report
// has three lines: "seconds S", "idle-rss-kib N" (resident memory before the
// install) and "peak-rss-kib N" (the most the process ever held, VmHWM). The
// resume report has "fresh-seconds S" (the whole download), "resume-seconds S"
// (the one continuing the paused download) and "refetched-bytes N" (received
// before the pause but not kept, so fetched again).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_extract.hpp"
#include "base/places.hpp"
#include "base/sha256.hpp"
#include "base/unique_fd.hpp"
#include "plugins/bundles.hpp"
#include "plugins/install.hpp"
#include "plugins/paused.hpp"
#include "plugins/verify.hpp"

namespace {

// The places the environment names, read once, as a front end reads them.
const ta::Places& places() {
  static const ta::Places read = ta::Places::from_environment();
  return read;
}

struct NoProgress : ta::net::ProgressSink {
  void send(const ta::net::DownloadProgress&) override {}
};

constexpr ta::net::DownloadTexts download_texts{"download failed", "status", "read failed", "write failed", "mismatch"};

// A "Vm..." figure of /proc/self/status, in KiB (0 when it is missing).
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return 0;
}

ta::Result<void> install(const ta::plugins::PackageDownload& request) {
  NoProgress progress;
  const long idle_kib = status_kib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  auto installed = ta::plugins::install_package(places(), request, progress);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!installed) return installed.error();
  std::printf("seconds %.3f\nidle-rss-kib %ld\npeak-rss-kib %ld\n", elapsed.count(), idle_kib, status_kib("VmHWM"));
  return {};
}

// Pauses its installation once `keep` bytes have arrived, and notes the most it saw.
class PauseAfter : public ta::net::ProgressSink {
 public:
  PauseAfter(std::uint64_t keep, ta::net::StopSignal& stop) : keep_(keep), stop_(stop) {}
  void send(const ta::net::DownloadProgress& progress) override {
    received = progress.received_bytes;
    if (received >= keep_) stop_.request(ta::net::StopReason::pause);
  }
  std::uint64_t received = 0;

 private:
  std::uint64_t keep_;
  ta::net::StopSignal& stop_;
};

// The package is fetched as a plain file (".bin"), so only its download and
// digest are timed.
ta::Result<void> resume(const ta::plugins::PackageDownload& request, std::uint64_t keep) {
  NoProgress progress;
  const auto timed = [&](const ta::plugins::InstallOptions& options) -> ta::Result<double> {
    const auto start = std::chrono::steady_clock::now();
    auto installed = ta::plugins::install_package(places(), request, progress, options);
    if (!installed) return installed.error();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto whole = timed({});
  if (!whole) return whole.error();

  ta::plugins::InstallOptions pausing;
  PauseAfter pause(keep, *pausing.stop);
  auto paused = ta::plugins::install_package(places(), request, pause, pausing);
  if (paused || paused.error().message != ta::plugins::installation_paused)
    return ta::error(ta::ErrorKind::InvalidInput, "the download was not paused");
  std::error_code ec;
  const std::uint64_t kept = std::filesystem::file_size(
      ta::plugins::partial_package_path(ta::plugins::download_cache_folder(places(), request.plugin_slug),
                                        request.filename),
      ec);
  auto resumed = timed({});
  if (!resumed) return resumed.error();
  std::printf("fresh-seconds %.3f\nresume-seconds %.3f\nrefetched-bytes %llu\n", whole.value(), resumed.value(),
              static_cast<unsigned long long>(pause.received > kept ? pause.received - kept : 0));
  return {};
}

ta::Result<void> digest(const char* path) {
  ta::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file) return ta::error(ta::ErrorKind::Io, std::string("cannot open ") + path);
  ta::Sha256 sha;
  std::vector<char> buffer(1 << 20);
  ssize_t count;
  while ((count = ::read(file.get(), buffer.data(), buffer.size())) > 0)
    sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  if (count < 0) return ta::error(ta::ErrorKind::Io, std::string("cannot read ") + path);
  std::printf("%s\n", sha.hex_digest().c_str());
  return {};
}

ta::Result<void> run(const std::vector<std::string_view>& args) {
  NoProgress progress;
  const auto arg = [&](std::size_t i) { return std::string(args[i]); };
  if (args.size() == 4 && args[0] == "install") return install({arg(1), arg(2), arg(3), "bench"});
  if (args.size() == 4 && args[0] == "download") {
    // As an install downloads its package.
    auto downloaded = ta::net::download_to_file({.url = arg(1),
                                                 .expected_sha256 = arg(2),
                                                 .path = arg(3),
                                                 .progress = progress,
                                                 .texts = download_texts,
                                                 .durability = ta::Durability::not_needed});
    if (!downloaded) return downloaded.error();
    return {};
  }
  if (args.size() == 2 && args[0] == "digest") return digest(arg(1).c_str());
  if (args.size() == 3 && args[0] == "extract") return ta::archive::unpack_package(arg(1), arg(2));
  if (args.size() == 3 && args[0] == "copy") return ta::plugins::copy_dir_recursive(arg(1), arg(2));
  if (args.size() == 2 && args[0] == "verify") {
    const auto start = std::chrono::steady_clock::now();
    auto report = ta::plugins::verify_installed_plugin(places(), arg(1), false);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!report) return report.error();
    std::printf("seconds %.4f\n", elapsed.count());
    if (report.value().status != ta::plugins::verified_ok)
      return ta::error(ta::ErrorKind::InvalidInput, "the installed plug-in is " + report.value().status);
    return {};
  }
  if (args.size() == 4 && args[0] == "resume")
    return resume({arg(1), arg(2), "resume.bin", "bench"}, std::stoull(arg(3)));
  return ta::error(ta::ErrorKind::InvalidInput, "usage: see the top of bench/install_steps.cpp");
}

}  // namespace

int main(int argc, char** argv) {
  auto done = run(std::vector<std::string_view>(argv + 1, argv + argc));
  if (done) return 0;
  std::fprintf(stderr, "%s\n", done.error().message.c_str());
  return 1;
}
