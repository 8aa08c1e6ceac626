// Cancelling and pausing installations at each phase, and continuing a
// kept package: against a hand-written server that honours Range with
// If-Range on its ETag and can hold a body part-way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>

#include "base/path_lock.hpp"
#include "base/sha256.hpp"
#include "plugins/disk_use.hpp"
#include "plugins/install.hpp"
#include "plugins/paused.hpp"
#include "plugins/placement_turn.hpp"
#include "support/child_process.hpp"
#include "support/plugin_folders.hpp"
#include "support/progress_recorder.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"
#include "support/tree_digest.hpp"
#include "support/zip_builder.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::names_in;
using ::testing::Not;
using testing::read_file;
using testing::Reply;
using testing::write_file;

// A stopped installation answers what the stop asked for, in kind and text.
void expect_stopped(const Result<InstallResult>& result, net::StopReason reason) {
  ASSERT_FALSE(result);
  const bool cancel = reason == net::StopReason::cancel;
  EXPECT_EQ(result.error().kind, cancel ? ErrorKind::Cancelled : ErrorKind::Paused) << result.error().message;
  EXPECT_EQ(result.error().message, cancel ? "installation cancelled" : "installation paused");
}

// Calls a function on each status message, on the installation's thread.
class StatusWatch : public StatusSink {
 public:
  explicit StatusWatch(std::function<void(const InstallStatus&)> seen = {}) : seen_(std::move(seen)) {}
  void send(const InstallStatus& status) override {
    {
      std::lock_guard lock(mutex_);
      phases_.push_back(std::string(name_of(status.phase)) +
                        (status.seconds ? " " + std::to_string(*status.seconds) : "") +
                        (status.bundle ? " " + *status.bundle : ""));
    }
    if (seen_) seen_(status);
  }
  // The phases in order, each once per run of equal ones.
  std::vector<std::string> phases() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> runs;
    for (const auto& phase : phases_)
      if (runs.empty() || runs.back() != phase) runs.push_back(phase);
    return runs;
  }

 private:
  std::function<void(const InstallStatus&)> seen_;
  mutable std::mutex mutex_;
  std::vector<std::string> phases_;
};

class InstallControlTest : public testing::IsolatedTest {
 protected:
  testing::ToolFolder tools{TA_SOURCE_DIR "/hosttools/linux:/usr/bin:/bin"};
  testing::ProgressRecorder progress;
  // Many entries, so that an unpacking has entries left when it is stopped.
  const std::string package = [] {
    std::vector<testing::ZipEntry> entries{{"Delay.vst3/Contents/Info.plist", "version 2"}};
    for (int i = 0; i < 40; ++i) entries.push_back({"Docs/page" + std::to_string(i) + ".txt", std::string(5000, 'd')});
    return testing::make_zip(entries);
  }();
  std::string etag = "\"v1\"";
  // Whether answers say how long their body is, and name it.
  std::atomic<bool> announce_length{true};
  std::atomic<bool> announce_validator{true};
  // The next answer sends this many bytes and then holds the connection open.
  std::atomic<std::size_t> hold_after{0};
  std::atomic<std::size_t> served{0};

  testing::ScriptedServer server{[this](const std::string& request, int) {
    std::size_t start = 0;
    if (const auto range = request.find("Range: bytes=");
        range != std::string::npos && request.find("If-Range: " + etag) != std::string::npos)
      start = std::stoul(request.substr(range + 13));
    if (start >= package.size()) return Reply{testing::range_not_satisfiable(package.size()), ""};
    Reply reply{start ? testing::rest(package, start, etag) : testing::whole(package, etag), package.substr(start)};
    if (!announce_length) reply.head = testing::without_length(reply.head);
    if (!announce_validator) reply.head = testing::without_validator(reply.head);
    if (const std::size_t held = hold_after.exchange(0); held > 0) {
      reply.body.resize(held);
      reply.hold = std::chrono::seconds(30);
    }
    served += reply.body.size();
    return reply;
  }};

  const PackageDownload request{server.url(), hex_sha256(package), "Delay-2.0.zip", "delay"};
  fs::path cache() const { return tmp() / "tarnvale-manager/downloads/delay"; }
  // The Range each request since the `first` asked for ("" for none).
  std::vector<std::string> ranges_asked(std::size_t first) const {
    std::vector<std::string> ranges;
    const auto requests = server.requests();
    for (std::size_t i = first; i < requests.size(); ++i) {
      const auto at = requests[i].find("Range: ");
      ranges.push_back(at == std::string::npos ? ""
                                               : requests[i].substr(at + 7, requests[i].find("\r\n", at) - at - 7));
    }
    return ranges;
  }
  fs::path installed_bundle() const { return home() / "Library/Audio/Plug-Ins/VST3/Delay.vst3"; }

  // An installation stopped for `reason` once 1000 bytes have arrived.
  Result<InstallResult> stopped_mid_download(net::StopReason reason) {
    hold_after = 1000;
    InstallOptions options;
    auto installing = std::async(std::launch::async,
                                 [this, options] { return install_package(places(), request, progress, options); });
    wait_for_bytes(1000);
    options.stop->request(reason);
    return installing.get();
  }
  // Waits until `bytes` have arrived, the held answer's.
  void wait_for_bytes(std::size_t bytes) {
    const std::string held = to_json(net::DownloadProgress::of(bytes, package.size())).dump();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (progress.messages().empty() || progress.messages().back() != held) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the held bytes never arrived";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

TEST_F(InstallControlTest, ACancelledDownloadLeavesNothingAndTheInstalledVersionAlone) {
  write_file(installed_bundle() / "Contents/Info.plist", "version 1");
  expect_stopped(stopped_mid_download(net::StopReason::cancel), net::StopReason::cancel);
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_EQ(read_file(installed_bundle() / "Contents/Info.plist"), "version 1");
  EXPECT_TRUE(paused_installs(places()).empty());
}

// A paused download keeps what came; the next installation of the same
// package asks only for the rest, unless the server's body changed meanwhile.
TEST_F(InstallControlTest, APausedDownloadIsContinuedWhereItStopped) {
  for (const bool body_changed : {false, true}) {
    SCOPED_TRACE(body_changed ? "body changed" : "same body");
    fs::remove_all(cache());
    etag = "\"v1\"";
    served = 0;
    auto paused = stopped_mid_download(net::StopReason::pause);
    expect_stopped(paused, net::StopReason::pause);
    const auto listed = paused_installs(places());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].plugin_slug, "delay");
    EXPECT_EQ(listed[0].filename, "Delay-2.0.zip");
    EXPECT_EQ(listed[0].received_bytes, 1000u);
    EXPECT_EQ(listed[0].total_bytes, package.size());

    if (body_changed) etag = "\"v2\"";
    auto resumed = install_package(places(), request, progress);
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(read_file(installed_bundle() / "Contents/Info.plist"), "version 2");
    EXPECT_THAT(server.requests().back(), HasSubstr("Range: bytes=1000-\r\n"));
    EXPECT_EQ(served, body_changed ? 1000 + package.size() : package.size());
    EXPECT_TRUE(paused_installs(places()).empty());
    EXPECT_EQ(names_in(cache()), (std::vector<std::string>{"Delay-2.0.zip", "extracted"}));
  }
}

// What a kill leaves: the partial file and its record. Its bytes are
// continued; when they are not what the server has, the digest says so and
// the whole package is fetched once more, so a wrong package is never kept.
// Kept bytes past the end of the body are answered 416, which only means
// that they are wrong: the whole package is fetched then too.
TEST_F(InstallControlTest, AKilledDownloadsPartialIsContinuedOrFetchedAgain) {
  std::string damaged = package.substr(0, 3000);
  damaged[100] ^= 1;
  const std::string past_the_end = "bytes=" + std::to_string(package.size() + 1) + "-";
  struct Case {
    std::string what;
    std::string kept;
    std::optional<std::uint64_t> total;  // as the record has it
    std::vector<std::string> ranges;     // asked for, in order
  };
  const Case cases[] = {
      {"sound kept bytes", package.substr(0, 3000), package.size(), {"bytes=3000-"}},
      {"damaged kept bytes", damaged, package.size(), {"bytes=3000-", ""}},
      {"a byte more than the body, of no announced length", package + "x", std::nullopt, {past_the_end, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache());
    write_file(partial_package_path(cache(), "Delay-2.0.zip"), c.kept);
    ASSERT_TRUE(record_partial(cache(), {"delay", "Delay-2.0.zip", hex_sha256(package), c.total, "\"v1\""}));

    const std::size_t requests_before = server.requests().size();
    auto result = install_package(places(), request, progress);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_file(cache() / "Delay-2.0.zip"), package);
    EXPECT_EQ(ranges_asked(requests_before), c.ranges);
  }
}

// A kept partial is written in place, so only a regular file will do: a link
// (to a file of the user's, say) or anything else in its place is removed,
// never what it leads to, and the package is fetched whole.
TEST_F(InstallControlTest, AKeptPartialThatIsNotARegularFileIsDiscarded) {
  const fs::path song = home() / "Music/song.wav";
  const std::string tune = package.substr(0, 3000);  // even bytes that would continue the package
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a link to a file of the user's", [&](const fs::path& partial) { fs::create_symlink(song, partial); }},
      {"a link to a folder of the user's",
       [&](const fs::path& partial) { fs::create_directory_symlink(song.parent_path(), partial); }},
      {"a FIFO", [](const fs::path& partial) { ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& partial) { write_file(partial / "inside", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache());
    write_file(song, tune);
    fs::create_directories(cache());
    c.make(partial_package_path(cache(), "Delay-2.0.zip"));
    ASSERT_TRUE(record_partial(cache(), {"delay", "Delay-2.0.zip", hex_sha256(package), package.size(), etag}));

    const std::size_t requests_before = server.requests().size();
    auto result = install_package(places(), request, progress);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(read_file(song), tune);
    EXPECT_EQ(names_in(song.parent_path()), std::vector<std::string>{"song.wav"});
    EXPECT_EQ(ranges_asked(requests_before), std::vector<std::string>{""});
    EXPECT_EQ(names_in(cache()), (std::vector<std::string>{"Delay-2.0.zip", "extracted"}));
    EXPECT_EQ(fs::symlink_status(cache() / "Delay-2.0.zip").type(), fs::file_type::regular);
  }
}

// A record that is not as the manager writes one is no guide to the bytes
// beside it: they are dropped and the package fetched whole, and nothing of
// the record reaches the request.
TEST_F(InstallControlTest, AKeptPartialWithAnUnusableRecordIsFetchedWhole) {
  write_file(partial_package_path(cache(), "Delay-2.0.zip"), package.substr(0, 3000));
  Json record = to_json(PartialRecord{"delay", "Delay-2.0.zip", hex_sha256(package), package.size(), etag});
  record["validator"] = etag + "\r\nX-Planted: yes";
  write_file(cache() / "partial.json", record.dump());

  auto result = install_package(places(), request, progress);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(ranges_asked(0), std::vector<std::string>{""});
  EXPECT_THAT(server.requests()[0], Not(HasSubstr("X-Planted")));
  EXPECT_EQ(read_file(cache() / "Delay-2.0.zip"), package);
  EXPECT_EQ(names_in(cache()), (std::vector<std::string>{"Delay-2.0.zip", "extracted"}));
}

// The cache is below the shared temporary folder when TMPDIR is unset, where
// another account can make its folders first: nothing is written, or cleared,
// through a folder of the cache that is a link or belongs to another user.
TEST_F(InstallControlTest, ACacheFolderThatIsALinkOrAnotherUsersIsRefused) {
  const fs::path music = home() / "Music";
  const fs::path top = tmp() / "tarnvale-manager";
  struct Case {
    std::string what;
    fs::path folder;  // the folder of the cache that is not the user's own
    std::string refusal;
  };
  std::vector<Case> cases = {
      {"the manager's temporary folder a link", top, " is a symbolic link"},
      {"the downloads folder a link", top / "downloads", " is a symbolic link"},
      {"the plug-in's folder a link", cache(), " is a symbolic link"},
  };
  if (::geteuid() == 0) cases.push_back({"the plug-in's folder another user's", cache(), " belongs to another user"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(top);
    fs::remove_all(music);
    for (const std::string file : {"song.wav", "delay/song.wav", "downloads/delay/song.wav", "partial.json"})
      write_file(music / file, "la la la");
    fs::create_directories(c.folder.parent_path());
    if (c.refusal == " is a symbolic link") {
      fs::create_directory_symlink(music, c.folder);
    } else {
      fs::create_directory(c.folder);
      testing::give_to_unprivileged_user(c.folder);
    }
    const std::string before = testing::tree_digest(music);

    auto result = install_package(places(), request, progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "failed to create cache directory: " + c.folder.string() + c.refusal);
    clear_downloaded_files(places());
    clear_paused_downloads(places());
    EXPECT_TRUE(paused_installs(places()).empty());
    EXPECT_TRUE(discard_paused_install(places(), "delay"));
    EXPECT_EQ(testing::tree_digest(music), before);
  }
  EXPECT_TRUE(server.requests().empty());
}

// Stopped while it unpacks: a cancel takes the package and the extraction
// away; a pause keeps the whole package, which the next installation only
// verifies and unpacks, asking the server for nothing, also when the server
// announced no length (or no validator either), so that the record cannot
// tell the package is whole.
TEST_F(InstallControlTest, StoppedWhileUnpacking) {
  struct Case {
    net::StopReason reason;
    bool announce_length = true;
    bool announce_validator = true;
  };
  for (const Case c : {Case{net::StopReason::cancel}, Case{net::StopReason::pause}, Case{net::StopReason::pause, false},
                       Case{net::StopReason::pause, false, false}}) {
    const bool cancel = c.reason == net::StopReason::cancel;
    SCOPED_TRACE(std::string(cancel ? "cancel" : "pause") + (c.announce_length ? "" : ", no length announced") +
                 (c.announce_validator ? "" : ", no validator"));
    fs::remove_all(cache());
    announce_length = c.announce_length;
    announce_validator = c.announce_validator;
    write_file(installed_bundle() / "Contents/Info.plist", "version 1");
    InstallOptions options;
    StatusWatch status([&](const InstallStatus& message) {
      if (message.phase == InstallPhase::unpacking) options.stop->request(c.reason);
    });
    options.status = &status;
    auto result = install_package(places(), request, progress, options);
    expect_stopped(result, c.reason);
    EXPECT_EQ(read_file(installed_bundle() / "Contents/Info.plist"), "version 1");
    if (cancel) {
      EXPECT_FALSE(fs::exists(cache()));
      continue;
    }
    EXPECT_EQ(names_in(cache()), (std::vector<std::string>{"Delay-2.0.zip.partial", "partial.json"}));
    const std::size_t requests_before = server.requests().size();
    auto resumed = install_package(places(), request, progress);
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(server.requests().size(), requests_before) << "nothing fetched again";
    EXPECT_EQ(read_file(installed_bundle() / "Contents/Info.plist"), "version 2");
  }
}

TEST_F(InstallControlTest, ADownloadedPackageWaitsForThePlacementTurn) {
  const net::StopSignal never;
  InstallOptions options;
  auto other = options.turn->take(never, [] {});
  ASSERT_TRUE(other);
  std::promise<void> waiting;
  StatusWatch status([&](const InstallStatus& message) {
    if (message.phase == InstallPhase::waiting) waiting.set_value();
  });
  options.status = &status;
  auto installing =
      std::async(std::launch::async, [this, options] { return install_package(places(), request, progress, options); });
  ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(installing.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(installed_bundle()));
  other.reset();
  auto result = installing.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_file(installed_bundle() / "Contents/Info.plist"), "version 2");
  EXPECT_THAT(status.phases(), ElementsAre("downloading", "waiting", "unpacking", "installing Delay.vst3"));
}

TEST_F(InstallControlTest, StoppedWhileWaitingForThePlacementTurn) {
  for (const auto reason : {net::StopReason::cancel, net::StopReason::pause}) {
    const bool cancel = reason == net::StopReason::cancel;
    SCOPED_TRACE(cancel ? "cancel" : "pause");
    const net::StopSignal never;
    InstallOptions options;
    auto other = options.turn->take(never, [] {});
    ASSERT_TRUE(other);
    StatusWatch status([&](const InstallStatus& message) {
      if (message.phase == InstallPhase::waiting) options.stop->request(reason);
    });
    options.status = &status;
    auto result = std::async(std::launch::async, [this, options] {
                    return install_package(places(), request, progress, options);
                  }).get();
    other.reset();
    expect_stopped(result, reason);
    if (cancel) {
      EXPECT_FALSE(fs::exists(cache()));
      continue;
    }
    // The whole package is kept and installs later without a byte fetched again.
    const std::size_t served_before = served;
    auto resumed = install_package(places(), request, progress);
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(served, served_before);
    EXPECT_EQ(read_file(installed_bundle() / "Contents/Info.plist"), "version 2");
  }
}

TEST_F(InstallControlTest, ACancelEndsTheWaitForAnotherInstallationOfThePlugin) {
  fs::create_directories(cache());
  auto other = PathLock::acquire(cache());
  ASSERT_TRUE(other);
  InstallOptions options;
  auto installing =
      std::async(std::launch::async, [this, options] { return install_package(places(), request, progress, options); });
  EXPECT_EQ(installing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  options.stop->request(net::StopReason::cancel);
  expect_stopped(installing.get(), net::StopReason::cancel);
  EXPECT_TRUE(server.requests().empty());
}

// A stop while the download waits to retry ends the wait at once. The wait is
// stretched to a minute here, so nothing but the stop can end it in time.
TEST_F(InstallControlTest, StoppedWhileWaitingToRetry) {
  testing::ScriptedServer dropping{[&](const std::string&, int) {
    return Reply{testing::whole(package, etag), package.substr(0, 500)};
  }};
  for (const auto reason : {net::StopReason::cancel, net::StopReason::pause}) {
    const bool cancel = reason == net::StopReason::cancel;
    SCOPED_TRACE(cancel ? "cancel" : "pause");
    InstallOptions options;
    options.resume.pause = [wait = options.resume.pause](std::chrono::seconds, const net::StopSignal& stop) {
      wait(std::chrono::minutes(1), stop);
    };
    StatusWatch status([&](const InstallStatus& message) {
      if (message.phase == InstallPhase::retrying) options.stop->request(reason);
    });
    options.status = &status;
    auto installing = std::async(std::launch::async, [&] {
      return install_package(places(), {dropping.url(), hex_sha256(package), "Delay-2.0.zip", "delay"}, progress,
                             options);
    });
    if (installing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      net::cancel_transfers();  // lets the wait go, so that the test can end
      installing.wait();
      net::allow_transfers();
      FAIL() << "the stop waited for the pause to end";
    }
    expect_stopped(installing.get(), reason);
    EXPECT_THAT(status.phases(), ElementsAre("downloading", "retrying 1"));
  }
}

TEST_F(InstallControlTest, StatusTellsEachPhase) {
  // The first answer drops part-way, so the download waits for a retry.
  bool dropped = false;
  testing::ScriptedServer dropping{[&](const std::string&, int number) {
    Reply reply{testing::whole(package, etag), package};
    if (number == 0) {
      reply.body.resize(500);
      dropped = true;
    } else {
      reply.head = testing::rest(package, 500, etag);
      reply.body = package.substr(500);
    }
    return reply;
  }};
  StatusWatch status;
  InstallOptions options{.resume = {.pause = [](std::chrono::seconds, const net::StopSignal&) {}}, .status = &status};
  auto result =
      install_package(places(), {dropping.url(), hex_sha256(package), "Delay-2.0.zip", "delay"}, progress, options);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(dropped);
  EXPECT_THAT(status.phases(),
              ElementsAre("downloading", "retrying 1", "downloading", "unpacking", "installing Delay.vst3"));
}

}  // namespace
}  // namespace ta::plugins
