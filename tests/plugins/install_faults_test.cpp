// Installations that meet a fault part-way: a connection that drops or stalls,
// a disk that fills up, a plug-in folder the user cannot write. Each must
// answer the text the page shows, leave the installed bundle exactly as it
// was, and let the next installation succeed once the fault is gone.

#include "plugins/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "base/os_error.hpp"
#include "base/sha256.hpp"
#include "support/child_process.hpp"
#include "support/loopback_server.hpp"
#include "support/progress_recorder.hpp"
#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"
#include "support/tree_digest.hpp"
#include "support/zip_builder.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using testing::make_zip;
using ::testing::MatchesRegex;
using testing::read_file;
using testing::tree_digest;
using testing::ZipEntry;

// Bytes that do not compress, so a package is as large as its content.
std::string noise(std::size_t size) {
  std::mt19937 generator(13);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// The first version: two small files. The second: half a megabyte of binary
// and forty presets, so it can outgrow a small disk in bytes or in files.
const std::string version_1 =
    make_zip({{"Delay.vst3/Contents/Info.plist", "v1"}, {"Delay.vst3/Contents/MacOS/Delay", "v1 binary"}});
const std::string version_2 = [] {
  std::vector<ZipEntry> entries{{"Delay.vst3/Contents/Info.plist", "v2"},
                                {"Delay.vst3/Contents/MacOS/Delay", noise(512 * 1024)}};
  for (int i = 0; i < 40; ++i)
    entries.emplace_back("Delay.vst3/Contents/Resources/preset-" + std::to_string(i) + ".txt", "preset");
  return make_zip(entries);
}();

// Where the fault lives.
enum class Fault {
  Server,              // in how the package is served
  SmallTemporaryDisk,  // TMPDIR (package and extraction) is a small tmpfs
  SmallHomeDisk,       // HOME (the plug-in folders) is a small tmpfs
  ReadOnlyTarget,      // an unprivileged user whose VST3 folder lost its write bit
};

struct FaultCase {
  std::string what;
  Fault fault;
  std::string serve;            // how the failing installation's package is served
  std::string limits = {};      // tmpfs options while the fault lasts
  std::string error = {};       // the page's text, as a regular expression
  bool extraction_left = true;  // whether an extraction stays in the cache after the failure
};

// Resuming is the download's own business (its tests cover it): here a broken
// transfer is the answer at once, and a stall is noticed within seconds.
const auto no_resume = net::ResumePolicy{.attempts = 0, .stall_timeout = std::chrono::seconds(1)};

class InstallFaultTest : public testing::IsolatedTest {
 protected:
  testing::ToolFolder tools{TA_SOURCE_DIR "/hosttools/linux:/usr/bin:/bin"};
  testing::ProgressRecorder progress;
  std::atomic<bool> released{false};  // ends the stalled answers

  // /{how}/{version}: "whole" announces the length; "chunked" does not;
  // "drop" ends a chunked body half-way; "short" announces more than it sends;
  // "stall" sends half and then nothing.
  //
  // Started by observe() in the process that installs: a child forked while a
  // server thread holds an allocator lock could hang.
  std::optional<testing::LoopbackServer> server;
  void serve(httplib::Server& routes) {
    routes.Get("/(whole|chunked|drop|short|stall)/(v1|v2)", [this](const httplib::Request& request,
                                                                   httplib::Response& res) {
      const std::string how = request.matches[1];
      const std::string body = request.matches[2] == "v1" ? version_1 : version_2;
      const std::size_t half = body.size() / 2;
      if (how == "whole") return res.set_content(body, "application/zip");
      if (how == "chunked" || how == "drop") {
        return res.set_chunked_content_provider("application/zip", [=](std::size_t offset, httplib::DataSink& sink) {
          const std::size_t end = how == "drop" ? half : body.size();
          if (offset >= end) return how == "drop" ? false : (sink.done(), true);
          return sink.write(body.data() + offset, std::min<std::size_t>(16 * 1024, end - offset));
        });
      }
      res.set_content_provider(body.size(), "application/zip",
                               [=, this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < half) return sink.write(body.data() + offset, half - offset);
                                 for (int i = 0; how == "stall" && i < 600 && !released; ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                 return false;
                               });
    });
  }

  // What else the bundle's folder holds, such as a staging copy left behind.
  static std::string entries_beside(const fs::path& bundle) {
    std::string others;
    std::error_code ec;
    for (fs::directory_iterator it(bundle.parent_path(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path() != bundle) others += it->path().filename().string() + " ";
    return others.empty() ? "nothing" : others;
  }

  fs::path bundle() const { return home() / "Library/Audio/Plug-Ins/VST3/Delay.vst3"; }
  fs::path extraction() const { return tmp() / "tarnvale-manager/downloads/delay/extracted"; }

  Result<InstallResult> install(const std::string& how, const std::string& version) {
    const PackageDownload request{server->url("/" + how + "/" + version),
                                  hex_sha256(version == "v1" ? version_1 : version_2), "delay.zip", "delay"};
    return install_package(places(), request, progress, {.resume = no_resume});
  }

  // Installs the first version, then the second with the fault in place, then
  // the second again without it. Answers a line per observation.
  std::string observe(const FaultCase& c, const std::function<void()>& add_fault,
                      const std::function<void()>& remove_fault) {
    released = false;
    server.emplace([this](httplib::Server& routes) { serve(routes); });
    std::ostringstream report;
    auto first = install("whole", "v1");
    report << "first: " << (first ? "ok" : first.error().message) << "\n";
    const std::string installed = tree_digest(bundle());
    add_fault();
    auto failed = install(c.serve, "v2");
    report << "error: " << (failed ? "none" : failed.error().message) << "\n";
    report << "bundle: " << (tree_digest(bundle()) == installed ? "kept" : "changed") << "\n";
    report << "extraction: " << (fs::exists(extraction()) ? "left" : "gone") << "\n";
    report << "beside the bundle: " << entries_beside(bundle()) << "\n";
    remove_fault();
    auto next = install("whole", "v2");
    report << "next: " << (next ? "ok" : next.error().message) << "\n";
    const fs::path info = bundle() / "Contents/Info.plist";
    report << "installed: " << (fs::exists(info) ? read_file(info) : "nothing") << "\n";
    released = true;
    server.reset();
    return report.str();
  }

  // Runs observe() with the case's fault, in a child process where the fault
  // needs one. Answers the report, or "skip: {reason}".
  std::string run(const FaultCase& c) {
    const auto nothing = [] {};
    switch (c.fault) {
      case Fault::Server: return observe(c, nothing, nothing);
      case Fault::SmallTemporaryDisk:
      case Fault::SmallHomeDisk: {
        if (::geteuid() != 0) return "skip: mounting a small tmpfs needs root";
        const fs::path disk = c.fault == Fault::SmallTemporaryDisk ? tmp() : home();
        return testing::text_from_child([&]() -> std::string {
          // The mount lives in this child's own namespace and ends with it.
          if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "skip: no private mount namespace: " + os_error_text(errno);
          // Small from the start: the first version fits, the second does not.
          if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, c.limits.c_str()) != 0)
            return "skip: cannot mount a tmpfs: " + os_error_text(errno);
          return observe(c, nothing, [&] {
            if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=64m,nr_inodes=100000") != 0)
              std::perror("remount");
          });
        });
      }
      case Fault::ReadOnlyTarget: {
        testing::give_to_unprivileged_user(home());
        testing::give_to_unprivileged_user(tmp());
        return testing::text_from_unprivileged_child([&] {
          const fs::path target = bundle().parent_path();
          return observe(
              c, [&] { fs::permissions(target, fs::perms(0555)); }, [&] { fs::permissions(target, fs::perms(0755)); });
        });
      }
    }
    return "unknown fault";
  }

  // Runs each case and checks what it left.
  void check(const std::vector<FaultCase>& cases) {
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string report = run(c);
      if (report.starts_with("skip: ")) GTEST_SKIP() << c.what << ": " << report.substr(6);
      auto lines = lines_of(report);
      EXPECT_EQ(lines["first"], "ok") << report;
      EXPECT_THAT(lines["error"], MatchesRegex(c.error)) << report;
      EXPECT_EQ(lines["bundle"], "kept") << report;
      EXPECT_EQ(lines["extraction"], c.extraction_left ? "left" : "gone") << report;
      EXPECT_EQ(lines["beside the bundle"], "nothing") << report;
      EXPECT_EQ(lines["next"], "ok") << report;
      EXPECT_EQ(lines["installed"], "v2") << report;
    }
  }

  static std::map<std::string, std::string> lines_of(const std::string& report) {
    std::map<std::string, std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
      const auto colon = line.find(": ");
      if (colon != line.npos) lines[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return lines;
  }
};

TEST_F(InstallFaultTest, TransfersThatBreakOff) {
  check({
      {"connection dropped mid-body", Fault::Server, "drop", "",
       "failed to read download chunk: transfer closed with outstanding read data remaining"},
      {"Content-Length larger than the body", Fault::Server, "short", "",
       "failed to read download chunk: transfer closed with [0-9]+ bytes remaining to read"},
      {"server that stalls", Fault::Server, "stall", "", "failed to read download chunk: Operation too slow.*"},
  });
}

TEST_F(InstallFaultTest, FullDisksAndFoldersThatCannotBeWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "small disks are tmpfs mounts, which need root";
  const std::string no_space = R"(No space left on device \(os error 28\))";
  const std::string cache = tmp().string() + "/tarnvale-manager/downloads/delay";
  check({
      {"disk full while writing the package", Fault::SmallTemporaryDisk, "chunked", "size=256k",
       "failed to write downloaded file: " + no_space},
      {"package announced larger than the free space", Fault::SmallTemporaryDisk, "whole", "size=256k",
       "not enough free space: [0-9]+ bytes needed, [0-9]+ bytes free in " + cache},
      {"extraction larger than the free space", Fault::SmallTemporaryDisk, "whole", "size=900k",
       "not enough free space: [0-9]+ bytes needed, [0-9]+ bytes free in " + cache + "/extracted", false},
      {"no file slots left while extracting", Fault::SmallTemporaryDisk, "whole", "nr_inodes=30",
       // Whichever comes first: a file or the folder it goes in.
       "(failed to create extracted file " + cache + "/extracted/Delay.vst3/Contents/.*|" +
           "failed to create extraction parent directory): " + no_space,
       false},
      {"disk full while copying the staging bundle", Fault::SmallHomeDisk, "whole", "size=256k",
       "failed to copy file " + cache + "/extracted/Delay.vst3/Contents/.*: " + no_space},
      {"plug-in folder the user cannot write", Fault::ReadOnlyTarget, "whole", "",
       R"(failed to create target directory: Permission denied \(os error 13\))"},
  });
}

}  // namespace
}  // namespace ta::plugins
