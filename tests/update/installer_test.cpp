/*
 * Runs the manager's self-update from request to relaunch on a real folder tree, with fake
 * disk-image, copy, signing and open tools found through PATH. An image is packed by `make_image`,
 * served by `ImageServer`, downloaded and verified, mounted, copied beside the install target and
 * then swapped in. `SelfUpdateTest` replaces waiting and exiting with recorders, so tests can read
 * the pauses, the exit status and the shared `update_running` flag afterwards. Other tests enter
 * at `install_app_bundle_from_dmg`, which skips the download, or at `download_and_open`, which
 * hands the image to the user instead of installing it.
 */
#include "update/installer.hpp"
#include "update/download_and_open.hpp"
#include "update/update_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <mutex>
#include <regex>

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/sha256.hpp"
#include "support/child_process.hpp"
#include "support/live_writer.hpp"
#include "support/loopback_server.hpp"
#include "support/progress_recorder.hpp"
#include "support/release_signer.hpp"
#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"

namespace ta::update {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::write_executable;
using testing::write_file;

// Must equal the last part of `roots.install_target()`: the expected folder listings and the names
// of temporary copies are built from it.
constexpr const char* bundle_name = "Tarnvale Audio Download Manager.app";
// The team that signed the running copy in the tests that check signatures.
constexpr const char* running_team = "TEAMRUNS01";

// Seals `app` for `team` with the codesign stand-in.
void seal(const fs::path& app, const std::string& team) {
  // The tool is looked up through PATH, so this works while the fixture's PATH is in place. A
  // failed assertion leaves just this helper; the calling test runs on with the failure recorded.
  auto sealed =
      process::run("codesign", {"--force", "--sign", team, "--identifier", "com.tarnvaleaudio.manager", app.string()});
  ASSERT_TRUE(sealed && sealed.value().success()) << (sealed ? sealed.value().standard_error : "not started");
}

// Self-updates against test disk images (tar archives, which the hdiutil
// stand-in mounts), a loopback vendor service and temporary system folders.
class SelfUpdateTest : public testing::IsolatedTest {
 protected:
  // Points the update at temporary folders and at the fixture's own recorders. The lambdas and the
  // flag's address refer to this object, so `host` must not be used after the fixture is gone.
  void SetUp() override {
    host.roots.applications = (tmp() / "Applications").string();
    host.roots.volumes = (tmp() / "Volumes").string();
    // Records the length in milliseconds and returns at once, so the retry tests take no real time
    // and can compare the exact pauses.
    host.pause = [this](std::chrono::milliseconds duration) { pauses.push_back(duration.count()); };
    host.running = &update_running;
    host.running_bundle = [this]() -> Result<fs::path> { return running_copy(); };
    // `log_messages` reads this log back, so it has to be attached before a test does anything
    // that logs.
    ASSERT_TRUE(log::attach({.folder = log::log_folder(home()), .to_stdout = false}));
  }

  // A disk image whose volume holds `app_name` with an executable that, when
  // started, leaves a note in HOME.
  // `prepare` may change the bundle (seal it, say) before it is packed.
  fs::path make_image(const std::string& app_name = bundle_name, const std::string& version = "0.4.0",
                      const std::function<void(const fs::path& app)>& prepare = {}) {
    // The counter gives each call a fresh volume folder, so files from an earlier bundle do not
    // slip into the next image. The image file is named by version alone: a second call with the
    // same version replaces the first image.
    const fs::path volume = tmp() / ("volume-" + version + "-" + std::to_string(images++));
    write_executable(volume / app_name / "Contents/MacOS/tarnvale-manager",
                     "#!/bin/sh\necho " + version + " > \"$HOME/relaunched\"\n");
    // Runs once the executable exists, so a seal made here covers it, and before packing, so the
    // image carries the result.
    if (prepare) prepare(volume / app_name);
    const fs::path image = tmp() / ("Manager-" + version + ".dmg");
    // Packs the content of the volume folder, not the folder itself, which puts the bundle at the
    // top level of the mounted image.
    const std::string command = "tar -czf '" + image.string() + "' -C '" + volume.string() + "' .";
    // A fatal assertion needs a function that returns void, so a failure here is recorded and the
    // path is returned all the same.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return image;
  }

  // Uses `releases`, which has no keys, so neither a release statement nor a code signature is
  // asked for. Tests with keys call `install_update` themselves. The exit callback stores the
  // status and returns, which lets the test look at the state left behind.
  Result<void> install(const UpdateRequest& request) {
    return install_update(
        places(), request, releases, progress, [this](int status) { exit_status = status; }, host);
  }

  // The log lines of the `app_lib::commands` target as "LEVEL message", in file order. Lines of
  // other targets and lines that do not have this form are skipped, so the expected lists hold
  // just the updater's own messages.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> messages;
    std::istringstream lines(read_file(log::log_folder(home()) / "manager.log"));
    static const std::regex record(R"(^\[[^\]]+\]\[[^\]]+\]\[app_lib::commands\]\[([A-Z]+)\] (.*)$)");
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_match(line, match, record)) messages.push_back(match[1].str() + " " + match[2].str());
    }
    return messages;
  }

  // Has to follow the updater's naming, which includes the process id. The tests look here to see
  // whether the image was detached and the folder removed.
  fs::path mount_folder() const { return tmp() / ("tarnvale-manager-mnt-" + std::to_string(::getpid())); }
  fs::path target() const { return host.roots.install_target(); }
  // The copy this process runs as, which exists only where a test makes it.
  fs::path running_copy() const { return tmp() / "Running" / bundle_name; }
  // Starts from an empty place, so an unsealed copy does not inherit the signature files of a
  // sealed one made in an earlier round of a loop.
  void make_running_copy(bool sealed) const {
    fs::remove_all(running_copy());
    write_file(running_copy() / "Contents/MacOS/tarnvale-manager", "running copy");
    if (sealed) seal(running_copy(), running_team);
  }
  // Where this process makes the new copy before it takes the target's place.
  fs::path new_copy() const {
    // A hidden name in the target's own folder, which keeps the final swap a rename within one
    // folder. The process id in it tells a later update whose copy this was.
    return target().parent_path() / ("." + std::string(bundle_name) + ".new-" + std::to_string(::getpid()) + "-0");
  }

  // The test owns the flag and `host` holds a pointer to it, so tests can see whether it was
  // released.
  std::atomic<bool> update_running{false};
  ManagerReleases releases;  // no keys: nothing is checked
  UpdateHost host;
  std::vector<long> pauses;
  // Stays empty until the updater asks to exit, which keeps "did not ask" apart from a status of
  // 0.
  std::optional<int> exit_status;
  testing::ProgressRecorder progress;
  // Fake tools go ahead of the stand-ins.
  testing::ToolFolder tools{TA_SOURCE_DIR "/hosttools/linux:" + std::string(std::getenv("PATH"))};
  // Number of images made so far, used to name the volume folders.
  int images = 0;
};

// Serves files by name; "/slow/…" waits until released.
class ImageServer {
 public:
  explicit ImageServer(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::string url(const std::string& name) const { return server_.url("/files/" + name); }
  std::string slow_url(const std::string& name) const { return server_.url("/slow/" + name); }
  // Fulfilling this lets the "/slow/" requests go on. It must be declared before `released_`,
  // which takes its future while the members are initialised in order.
  std::promise<void> release;
  std::atomic<int> requests{0};

 private:
  std::map<std::string, std::string> files_;
  // Shared, because a plain future could be waited on through one handle and read once, while
  // several requests may wait here.
  std::shared_future<void> released_ = release.get_future().share();
  // Declared last, so the handler finds the other members ready from the first request, and the
  // server is destroyed before the things it uses.
  testing::LoopbackServer server_{[this](httplib::Server& s) {
    s.Get(R"(/(files|slow)/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      // Counted before the lookup, so a request for an unknown name shows up as well. A test that
      // expects 0 therefore shows that no file was asked for at all.
      ++requests;
      if (request.matches[1] == "slow") released_.wait();
      auto it = files_.find(request.matches[2]);
      if (it == files_.end()) {
        response.status = 404;
        return;
      }
      response.set_content(it->second, "application/octet-stream");
    });
  }};
};

// The whole way through: download, check, mount, copy, swap, relaunch and the request to exit,
// with an old copy and a leftover in place. The exact folder listing and log make changes in the
// order of steps visible.
TEST_F(SelfUpdateTest, InstallsRelaunchesAndAsksToExit) {
  write_file(target() / "Contents/MacOS/tarnvale-manager", "old copy");
  // A copy that an earlier, killed update left half made.
  const std::string killed = std::to_string(testing::ended_process());
  // Named like this process's own new copy but with the id of a process that has ended, so the
  // update may take it for abandoned and remove it.
  write_file(target().parent_path() / ("." + std::string(bundle_name) + ".new-" + killed + "-0/Contents/part"), "part");
  const std::string image = read_file(make_image());
  ImageServer server({{"Manager-0.4.0.dmg", image}});

  // An upper-case digest matches; the name comes from the address.
  std::string upper = hex_sha256(image);
  // The cast to unsigned char comes first because `toupper` is undefined for negative values of a
  // plain char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A file name of blanks counts as none given, so "Manager-0.4.0.dmg" is taken from the end of
  // the address.
  auto result = install({server.url("Manager-0.4.0.dmg"), upper, "  "});
  ASSERT_TRUE(result) << result.error().message;

  EXPECT_EQ(exit_status, 0);
  EXPECT_TRUE(update_running) << "the flag stays set while the process ends";
  // A single pause: the mount worked at the first attempt, so this is not a retry but the wait
  // between starting the new copy and asking to exit.
  EXPECT_EQ(pauses, std::vector<long>{900});
  EXPECT_NE(read_file(target() / "Contents/MacOS/tarnvale-manager").find("echo 0.4.0"), std::string::npos);
  // The verified image stays in the update folder after the install.
  EXPECT_EQ(read_file(places().update_folder / "Manager-0.4.0.dmg"), image);
  EXPECT_FALSE(fs::exists(mount_folder()));
  EXPECT_EQ(testing::tree(target().parent_path()),
            (std::vector<std::string>{std::string(bundle_name) + "/", std::string(bundle_name) + "/Contents/",
                                      std::string(bundle_name) + "/Contents/MacOS/",
                                      std::string(bundle_name) + "/Contents/MacOS/tarnvale-manager"}))
      << "the new copy is in place and nothing is left beside it";
  ASSERT_FALSE(progress.messages().empty());
  EXPECT_EQ(progress.messages().back(), R"({"percent":100.0,"received_bytes":)" + std::to_string(image.size()) +
                                            R"(,"total_bytes":)" + std::to_string(image.size()) + "}");
  // `open -n` started the copy at the install target, on its own.
  for (int i = 0; i < 100 && read_file(home() / "relaunched").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Written by the script in the new bundle. The loop above waits up to 100 * 50 ms = 5 seconds,
  // since the new copy runs on its own.
  EXPECT_EQ(read_file(home() / "relaunched"), "0.4.0\n");

  const std::string n = std::to_string(image.size());
  const std::string dmg = (places().update_folder / "Manager-0.4.0.dmg").string();
  // Pins the order too: the digest and name are logged as they were given, the copy is complete
  // before the old app is touched, the image is detached after the swap, and the relaunch comes
  // last.
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{
                "INFO install_manager_update: start url=" + server.url("Manager-0.4.0.dmg") + " sha=" + upper +
                    " filename=  ",
                "INFO install_manager_update: writing update to " + dmg,
                "INFO install_manager_update: downloaded " + n + " bytes",
                "INFO install_manager_update: file written and verified (" + n + " bytes)",
                "INFO install_app_bundle_from_dmg: dmg=" + dmg + " (" + n + " bytes)",
                "INFO install_app_bundle_from_dmg: mount point " + mount_folder().string(),
                "INFO install_app_bundle_from_dmg: hdiutil attach attempt 1",
                "INFO install_app_bundle_from_dmg: mounted on attempt 1",
                "INFO install_app_bundle_from_dmg: app source " + (mount_folder() / bundle_name).string(),
                "INFO install_app_bundle_from_dmg: ditto -> " + new_copy().string(),
                "INFO install_app_bundle_from_dmg: copy complete",
                "INFO install_app_bundle_from_dmg: replacing existing " + target().string(),
                "INFO install_app_bundle_from_dmg: detached, result_ok=true",
                "INFO install_manager_update: installed at " + target().string() + ", relaunching",
                "INFO install_manager_update: exiting old instance",
            }));
}

// With release keys, the page's install request is taken only for an image
// whose digest an update check of this process found the maker's word for.
// Any other is refused before a byte is fetched and nothing changes on disk.
TEST_F(SelfUpdateTest, WithReleaseKeysAnImageNoCheckVouchedForIsRefusedBeforeItsDownload) {
  // The maker's keys switch both checks on: the digest must have been vouched for, and the copied
  // bundle must pass its signature check.
  const testing::ReleaseSigner maker;
  ManagerReleases checked(maker.keys());
  // The team of this copy is what the new copy's team is compared with in the second half.
  make_running_copy(true);
  write_file(target() / "Contents/MacOS/tarnvale-manager", "old copy");
  const std::string image =
      read_file(make_image(bundle_name, "0.4.0", [](const fs::path& app) { seal(app, running_team); }));
  ImageServer server({{"M.dmg", image}});
  // Vouching for some other image shows that the digest itself is compared, not merely whether
  // anything was vouched for.
  checked.vouch_for(hex_sha256("another image"));

  auto refused = install_update(
      places(), {server.url("M.dmg"), hex_sha256(image), ""}, checked, progress,
      [this](int status) { exit_status = status; }, host);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Untrusted);
  EXPECT_EQ(refused.error().message, "release refused: no checked release statement names this image");
  // No request at all: the refusal comes before the download, which is also why no progress was
  // sent and no update folder was made.
  EXPECT_EQ(server.requests, 0);
  EXPECT_TRUE(progress.messages().empty());
  EXPECT_FALSE(update_running);
  EXPECT_FALSE(fs::exists(places().update_folder));
  EXPECT_EQ(read_file(target() / "Contents/MacOS/tarnvale-manager"), "old copy");

  // Vouched for (in upper case here), the same image installs: its copy is signed by the running copy's team.
  std::string upper = hex_sha256(image);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Vouched for in capitals and requested in lower case below, so the comparison must not depend
  // on the case of the digits.
  checked.vouch_for(upper);
  auto installed = install_update(
      places(), {server.url("M.dmg"), hex_sha256(image), ""}, checked, progress,
      [this](int status) { exit_status = status; }, host);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(exit_status, 0);
  EXPECT_NE(read_file(target() / "Contents/MacOS/tarnvale-manager").find("echo 0.4.0"), std::string::npos);
  // The signature files arrive with the bundle, so the installed app can be checked again later.
  EXPECT_TRUE(fs::exists(target() / "Contents/_CodeSignature/CodeResources"));
  const auto messages = log_messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "INFO install_app_bundle_from_dmg: code signature valid"),
            messages.end());
}

// With release keys the new copy takes the old one's place only when its code
// signature is valid and by the running copy's team; otherwise the copy goes,
// the old app stays as it was and is not left for the new one.
TEST_F(SelfUpdateTest, WithReleaseKeysANewCopyThatFailsItsCodeSignatureCheckKeepsTheOldApp) {
  // The digest is vouched for in each case, so the download passes and the refusal has to come
  // from the code signature.
  const testing::ReleaseSigner maker;
  struct Case {
    const char* name;
    std::function<void(const fs::path& app)> prepare;
    // False leaves the running copy without a team, so there is nothing to compare the new copy
    // with, and even a well signed one is refused.
    bool running_copy_sealed;
    std::string error;  // its start
  };
  const Case cases[] = {
      {"a file changed after signing",
       [](const fs::path& app) {
         // The order matters: the seal records the file as it was, and the write after it makes
         // the two differ.
         seal(app, running_team);
         write_file(app / "Contents/MacOS/tarnvale-manager", "#!/bin/sh\necho tampered > \"$HOME/relaunched\"\n");
       },
       true,
       "the new copy's code signature is not valid: " + new_copy().string() +
           ": a sealed resource is missing or invalid\nfile modified: "},
      {"a file added after signing",
       [](const fs::path& app) {
         seal(app, running_team);
         // A file the seal does not know. The signed files are unchanged, so comparing those alone
         // would not notice it.
         write_file(app / "Contents/Resources/extra.dylib", "more code");
       },
       true, "the new copy's code signature is not valid: "},
      {"signed by another team", [](const fs::path& app) { seal(app, "OTHERTEAM9"); }, true,
       "the new copy is signed by team OTHERTEAM9, not " + std::string(running_team)},
      {"not signed", [](const fs::path&) {}, true,
       "the new copy's code signature is not valid: " + new_copy().string() + ": code object is not signed at all"},
      {"the running copy not signed", [](const fs::path& app) { seal(app, running_team); }, false,
       "the running copy has no team identifier: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_running_copy(c.running_copy_sealed);
    // Clears the whole Applications folder, so the listing below shows what this round left and
    // not what an earlier one did.
    fs::remove_all(target().parent_path());
    write_file(target() / "Contents/MacOS/tarnvale-manager", "old copy");
    const std::string image = read_file(make_image(bundle_name, "0.4.0", c.prepare));
    ImageServer server({{"M.dmg", image}});
    // A fresh object per round, holding the word for this round's image and nothing from earlier
    // ones.
    ManagerReleases checked(maker.keys());
    checked.vouch_for(hex_sha256(image));

    auto result = install_update(
        places(), {server.url("M.dmg"), hex_sha256(image), ""}, checked, progress,
        [this](int status) { exit_status = status; }, host);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Untrusted);
    // Compares as many characters as the expected start has; the rest may be detail from the
    // signing tool.
    EXPECT_EQ(result.error().message.substr(0, c.error.size()), c.error) << result.error().message;
    EXPECT_EQ(testing::tree(target().parent_path()),
              (std::vector<std::string>{std::string(bundle_name) + "/", std::string(bundle_name) + "/Contents/",
                                        std::string(bundle_name) + "/Contents/MacOS/",
                                        std::string(bundle_name) + "/Contents/MacOS/tarnvale-manager"}));
    EXPECT_EQ(read_file(target() / "Contents/MacOS/tarnvale-manager"), "old copy");
    EXPECT_FALSE(fs::exists(mount_folder()));
    EXPECT_EQ(exit_status, std::nullopt);
    EXPECT_FALSE(update_running);
    // The image is detached after a refusal as well, and the line says the result was not ok.
    EXPECT_EQ(log_messages().back(), "INFO install_app_bundle_from_dmg: detached, result_ok=false");
  }
  // A relaunched copy would run on its own and write its note a little later, so its absence means
  // something only after a short wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(home() / "relaunched")) << "no new copy was started";
}

// Beside the install target and in the update folder: what killed updates
// left goes (a swap cut short is mended), an image a running copy of the
// manager is still downloading stays. The swap takes the two-rename way here.
TEST_F(SelfUpdateTest, LeftoversOfKilledUpdatesGoAndWorkOfRunningOnesStays) {
  // Makes the swap move the old app aside and then rename the new one into place, instead of
  // exchanging both in one step.
  host.swap.exchange_in_one_step = false;
  write_file(target() / "Contents/MacOS/tarnvale-manager", "old copy");
  // One id belongs to a process that has ended, the other to the test's parent, which is alive and
  // is not this process.
  const std::string killed = std::to_string(testing::ended_process()), running = std::to_string(::getppid());
  const std::string app = bundle_name;
  const fs::path applications = target().parent_path();
  write_file(applications / ("." + app + ".new-" + killed + "-0/Contents/part"), "part");
  // Carries a live process id and is still expected to go: this update holds the target, so no
  // other one can be working beside it.
  write_file(applications / ("." + app + ".new-" + running + "-0/Contents/part"), "part");
  // Where the two-rename swap keeps the old app for a moment. The target exists here as well, so
  // this older copy is surplus and goes.
  write_file(applications / ("." + app + ".ta-install-old/Contents/MacOS/tarnvale-manager"), "older copy");
  write_file(places().update_folder / "Manager-0.3.9.dmg", "an earlier image");
  // The two temporaries differ in their process id and in being held: the ended process's file
  // goes, the one held as by a live writer stays.
  write_file(places().update_folder / (".Manager-0.3.9.dmg." + killed + ".0.tmp"), "half an image");
  write_file(places().update_folder / (".Manager-0.4.0.dmg." + running + ".0.tmp"), "half an image");
  // Keeps the file held until the end of the test. Without the name the descriptor would close at
  // once and the file would look abandoned.
  const UniqueFd writing =
      testing::hold_as_live_writer(places().update_folder / (".Manager-0.4.0.dmg." + running + ".0.tmp"));
  const std::string image = read_file(make_image());
  ImageServer server({{"Manager-0.4.0.dmg", image}});

  auto result = install({server.url("Manager-0.4.0.dmg"), hex_sha256(image), ""});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_NE(read_file(target() / "Contents/MacOS/tarnvale-manager").find("echo 0.4.0"), std::string::npos);
  // Holding the target, the update knows no other one is making a copy beside it.
  EXPECT_EQ(names_in(applications), (std::vector<std::string>{app}));
  // The finished image of the earlier version goes too, so what remains is the new image and the
  // download still in progress.
  EXPECT_EQ(names_in(places().update_folder),
            (std::vector<std::string>{".Manager-0.4.0.dmg." + running + ".0.tmp", "Manager-0.4.0.dmg"}));
}

// The cleanup at start is narrower than the one during an install: it removes abandoned
// temporaries and keeps a finished image, as the listing at the end shows.
TEST_F(SelfUpdateTest, StartRemovesTheTemporariesOfKilledImageDownloads) {
  const std::string killed = std::to_string(testing::ended_process()), running = std::to_string(::getppid());
  write_file(places().update_folder / "Manager-0.4.0.dmg", "a whole image");
  write_file(places().update_folder / (".Manager-0.4.1.dmg." + killed + ".0.tmp"), "half an image");
  write_file(places().update_folder / (".Manager-0.4.1.dmg." + running + ".0.tmp"), "half an image");
  // Must live until after the cleanup call, since the hold is what marks this download as running.
  const UniqueFd writing =
      testing::hold_as_live_writer(places().update_folder / (".Manager-0.4.1.dmg." + running + ".0.tmp"));
  remove_leftover_image_temporaries(places());
  EXPECT_EQ(names_in(places().update_folder),
            (std::vector<std::string>{".Manager-0.4.1.dmg." + running + ".0.tmp", "Manager-0.4.0.dmg"}));
}

TEST_F(SelfUpdateTest, MismatchTouchesNothingAndReleasesTheFlag) {
  write_file(target() / "Contents/MacOS/tarnvale-manager", "old copy");
  // Stands for an image from an earlier update. It has to survive, because earlier images are
  // cleared only once a new one has been verified.
  write_file(places().update_folder / "earlier.dmg", "earlier");
  const std::string image = read_file(make_image());
  ImageServer server({{"M.dmg", image}});

  // The digest of other content, so the download completes and the comparison at its end fails.
  auto result = install({server.url("M.dmg"), hex_sha256("something else"), "M.dmg"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "update integrity check failed (SHA-256 mismatch)");
  EXPECT_FALSE(update_running);
  EXPECT_EQ(read_file(places().update_folder / "earlier.dmg"), "earlier");
  EXPECT_EQ(read_file(target() / "Contents/MacOS/tarnvale-manager"), "old copy");
  EXPECT_EQ(exit_status, std::nullopt);

  // The flag was released: the next call runs and succeeds.
  EXPECT_TRUE(install({server.url("M.dmg"), hex_sha256(image), "M.dmg"}));
}

// The update folder shares the manager's temporary folder with the download
// cache, which another account may have made first, as a link: the image is
// not written, nor earlier images cleared, through it.
TEST_F(SelfUpdateTest, AnUpdateFolderReachedThroughALinkIsRefused) {
  const fs::path documents = home() / "Documents";
  // Lies where the update folder would be if the link were followed, so clearing earlier images
  // through it would delete this file.
  write_file(documents / "update/Album/mix.wav", "la la la");
  // The link takes the place of the update folder's parent, so checking the last folder of the
  // path alone would not notice it.
  fs::create_directory_symlink(documents, tmp() / "tarnvale-manager");
  const std::string image = read_file(make_image());
  ImageServer server({{"M.dmg", image}});

  auto result = install({server.url("M.dmg"), hex_sha256(image), "M.dmg"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to create update directory: " + (tmp() / "tarnvale-manager").string() + " is a symbolic link");
  // The listing is unchanged: neither was the image written here nor the album removed.
  EXPECT_EQ(testing::tree(documents), (std::vector<std::string>{"update/", "update/Album/", "update/Album/mix.wav"}));
  EXPECT_FALSE(update_running);
}

TEST_F(SelfUpdateTest, ArgumentsAreCheckedBeforeDownloading) {
  // Serves no files, so a request that gets through the argument checks ends as a 404.
  ImageServer server({});
  const std::pair<UpdateRequest, std::string> cases[] = {
      {{server.url("M.dmg"), "", "M.dmg"}, "the update has no SHA-256 digest to verify it against"},
      {{server.url("M.dmg"), "ab", "../M.dmg"},
       "filename must be a single path component without \"/\", not \"../M.dmg\""},
      {{server.url(""), "ab", ""}, ""},  // falls back to the address: "" → the fixed name, downloaded (404)
  };
  // The first two fail on their arguments. The third passes them, with an address that ends in a
  // slash and so offers no name, and fails at the server, which shows that the fixed name was
  // accepted.
  EXPECT_EQ(install(cases[0].first).error().message, cases[0].second);
  EXPECT_EQ(install(cases[1].first).error().message, cases[1].second);
  EXPECT_EQ(install(cases[2].first).error().message, "update download returned status 404 Not Found");
  EXPECT_TRUE(progress.messages().empty());
}

TEST_F(SelfUpdateTest, SecondCallWhileOneRunsIsRefused) {
  const std::string image = read_file(make_image());
  ImageServer server({{"M.dmg", image}});
  // Runs on its own thread and stays blocked in the slow download with the flag set. The loop
  // below waits for that flag, so the second call is certain to meet a running update.
  auto first = std::async(std::launch::async, [&] {
    return install({server.slow_url("M.dmg"), hex_sha256(image), ""});
  });
  while (!update_running) std::this_thread::yield();

  // A separate recorder, so progress from the first update cannot be mistaken for progress from
  // the refused one.
  testing::ProgressRecorder second_progress;
  auto second = install_update(
      places(), {server.url("M.dmg"), hex_sha256(image), ""}, releases, second_progress, [](int) {}, host);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "an update is already in progress");
  EXPECT_TRUE(second_progress.messages().empty());

  // Has to come before `first.get()`: the download waits for this promise, and waiting for the
  // result first would hang the test.
  server.release.set_value();
  // The refused call must not have released the flag or disturbed the files of the first, which
  // still succeeds.
  EXPECT_TRUE(first.get());
  const auto messages = log_messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "WARN install_manager_update: another update is already in progress — ignoring duplicate call"),
            messages.end());
}

TEST_F(SelfUpdateTest, AttachIsRetriedWithGrowingPauses) {
  const fs::path image = make_image();
  // Fails twice, then hands over to the stand-in.
  tools.add("hdiutil",
            "count=$(cat \"$TMPDIR/attaches\" 2>/dev/null || echo 0)\n"
            "if [ \"$1\" = attach ]; then count=$((count + 1)); echo $count > \"$TMPDIR/attaches\";\n"
            "  if [ $count -lt 3 ]; then echo \"  resource busy $count \" >&2; exit 1; fi; fi\n"
            "PATH=" TA_SOURCE_DIR "/hosttools/linux:$PATH exec hdiutil \"$@\"\n");
  // Called directly with a finished image, so the recorded pauses come from mounting alone.
  auto installed = install_app_bundle_from_dmg(places(), image, CodeSignature::Unchecked, host);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(installed.value(), target().string());
  // Each pause is 500 ms longer than the one before: attempts 1 and 2 fail and are followed by 500
  // and 1000, and attempt 3 mounts.
  EXPECT_EQ(pauses, (std::vector<long>{500, 1000}));
  const auto messages = log_messages();
  // The tool printed "  resource busy 1 " with blanks around it; the log has the text trimmed.
  for (const char* line : {"INFO install_app_bundle_from_dmg: hdiutil attach attempt 3",
                           "WARN install_app_bundle_from_dmg: attach attempt 1 failed: resource busy 1",
                           "WARN install_app_bundle_from_dmg: attach attempt 2 failed: resource busy 2",
                           "INFO install_app_bundle_from_dmg: mounted on attempt 3"})
    EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
}

TEST_F(SelfUpdateTest, ImageThatNeverAttachesGivesUpAfterFiveAttempts) {
  const fs::path image = make_image();
  // Fails each attach with two lines on the error output. `$$` is the shell's process id, so the
  // first line differs between attempts. Other commands succeed.
  tools.add("hdiutil", "[ \"$1\" = attach ] && { echo \"busy $$\" >&2; echo 'last words' >&2; exit 1; }\nexit 0\n");
  auto installed = install_app_bundle_from_dmg(places(), image, CodeSignature::Unchecked, host);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(
      std::regex_match(installed.error().message,
                       std::regex(R"(failed to mount update image \(\d+ bytes\) after retries: busy \d+\nlast words)")))
      << installed.error().message;
  // The text "failed to mount update image (" has 30 characters, so the size must start at index
  // 30. The pattern above accepts any digits; this checks that they are the real file size.
  EXPECT_EQ(installed.error().message.find(std::to_string(fs::file_size(image)) + " bytes"), 30u);
  // Five attempts have four gaps between them, and there is no pause after the last failure.
  EXPECT_EQ(pauses, (std::vector<long>{500, 1000, 1500, 2000}));
  EXPECT_FALSE(fs::exists(mount_folder()));
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(SelfUpdateTest, VolumeContentDecidesTheSource) {
  // A file the new bundle does not have: while it exists, the old copy is still in place.
  write_file(target() / "Contents/old", "old copy");
  // No bundle on the volume: the installed copy stays and the image is detached.
  auto missing = install_app_bundle_from_dmg(places(), make_image("README.txt"), CodeSignature::Unchecked, host);
  ASSERT_FALSE(missing);
  // The volume does hold a folder, but its name does not end in `.app`, so it is not taken for an
  // application.
  EXPECT_EQ(missing.error().message, "no application found in the update image");
  EXPECT_EQ(read_file(target() / "Contents/old"), "old copy");
  EXPECT_FALSE(fs::exists(mount_folder()));
  EXPECT_EQ(log_messages().back(), "INFO install_app_bundle_from_dmg: detached, result_ok=false");

  // A bundle named in capitals is accepted.
  auto capitals = install_app_bundle_from_dmg(places(), make_image("MANAGER.APP"), CodeSignature::Unchecked, host);
  ASSERT_TRUE(capitals) << capitals.error().message;
  // The old bundle is replaced as a whole. Had the new one been copied over it, this file would
  // still be there.
  EXPECT_FALSE(fs::exists(target() / "Contents/old"));
  EXPECT_TRUE(fs::exists(target() / "Contents/MacOS/tarnvale-manager"));
}

TEST_F(SelfUpdateTest, CopyFailureLeavesTheInstalledAppAsItWas) {
  write_file(target() / "Contents/old", "old copy");
  const fs::path image = make_image();
  // Copies part of the bundle, then fails, as on a full disk.
  tools.add("ditto", "mkdir -p \"$2/Contents\" && echo part > \"$2/Contents/part\"; exit 1\n");
  // The fake tool gets the destination as its second argument and leaves a partial bundle there
  // before it fails.
  auto failed = install_app_bundle_from_dmg(places(), image, CodeSignature::Unchecked, host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "failed to copy the new app into Applications");
  // The partial copy is gone, and the old app was not touched, since the swap comes after a
  // complete copy.
  EXPECT_EQ(testing::tree(target().parent_path()),
            (std::vector<std::string>{std::string(bundle_name) + "/", std::string(bundle_name) + "/Contents/",
                                      std::string(bundle_name) + "/Contents/old"}));
  EXPECT_FALSE(fs::exists(mount_folder()));

  // With the fake removed, the PATH lookup falls through to the next `ditto`, and the same image
  // now installs, so the failure left nothing in the way.
  fs::remove(tools.path() / "ditto");
  ASSERT_TRUE(install_app_bundle_from_dmg(places(), image, CodeSignature::Unchecked, host));
  EXPECT_TRUE(fs::exists(target() / "Contents/MacOS/tarnvale-manager"));
  EXPECT_FALSE(fs::exists(target() / "Contents/old"));
}

TEST_F(SelfUpdateTest, FailedDetachLeavesTheMountFolderAsItIs) {
  const fs::path image = make_image();
  // Attaches with the stand-in; every detach fails, the volume still mounted.
  tools.add("hdiutil",
            "[ \"$1\" = detach ] && exit 1\n"
            "PATH=" TA_SOURCE_DIR "/hosttools/linux:$PATH exec hdiutil \"$@\"\n");
  auto installed = install_app_bundle_from_dmg(places(), image, CodeSignature::Unchecked, host);
  // A failed detach does not undo the install, which was finished by then.
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(fs::exists(target() / "Contents/MacOS/tarnvale-manager"));
  // The mount folder still shows the volume, so deleting it with its content would reach into the
  // mounted image. It has to be left alone.
  EXPECT_TRUE(fs::exists(mount_folder() / bundle_name / "Contents/MacOS/tarnvale-manager"))
      << "the mounted volume's content is not deleted";
}

TEST_F(SelfUpdateTest, RedirectsThatMayNotBeFollowedAreRequestFailures) {
  // The same refusal as a redirect from https to http, which a plain loopback server cannot show.
  testing::LoopbackServer server([](httplib::Server& routes) {
    routes.Get(R"(/.*)",
               [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
  });
  const UpdateRequest request{server.url("/M.dmg"), hex_sha256("image"), ""};
  // The same redirect is met by three callers, the install, the download for opening and the
  // version check, and each reports it under its own lead text.
  const std::pair<std::string, std::string> failures[] = {
      {install(request).error().message, "update download request failed: "},
      {download_and_open(places(), request, releases, progress).error().message, "update download request failed: "},
      {check_for_update(server.url(""), "macos-arm64", releases).error().message, "version check request failed: "},
  };
  // `rfind` with position 0 looks only at the start of the message, so 0 means the message begins
  // with the lead.
  for (const auto& [message, lead] : failures) EXPECT_EQ(message.rfind(lead, 0), 0u) << message;
  EXPECT_FALSE(fs::exists(places().update_folder / "M.dmg"));
}

TEST_F(SelfUpdateTest, ExceptionInTheBodyCallbackEndsTheDownloadWithAnError) {
  ImageServer server({{"M.dmg", std::string("image")}});
  // Throws from inside the download's body callback. The exception has to be turned into an error
  // result there, not pass through the HTTP library or out of the update.
  struct ThrowingSink : net::ProgressSink {
    void send(const net::DownloadProgress&) override { throw std::runtime_error("progress channel gone"); }
  } throwing;
  auto result = install_update(
      places(), {server.url("M.dmg"), hex_sha256("image"), ""}, releases, throwing, [](int) {}, host);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "failed to read update chunk: progress channel gone");
  // Released on this path too, so a later update is not refused.
  EXPECT_FALSE(update_running);
  EXPECT_FALSE(fs::exists(places().update_folder)) << "nothing is left, not even the folder made for it";
}

TEST_F(SelfUpdateTest, MissingDiskImageToolIsReportedAtOnce) {
  const fs::path image = make_image();
  // Leaves one empty folder on PATH. The image is made before this line, because packing it needs
  // `tar`.
  testing::ScopedEnv no_tools("PATH", tools.path().string());
  auto installed = install_app_bundle_from_dmg(places(), image, CodeSignature::Unchecked, host);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "failed to mount update image: No such file or directory (os error 2)");
  // A tool that does not exist will not appear by waiting, so this failure is not retried, unlike
  // a failed attach.
  EXPECT_TRUE(pauses.empty());
}

TEST_F(SelfUpdateTest, RelaunchThatCannotStartKeepsThisProcessRunning) {
  // Made while PATH is still complete, since the packing needs system programs.
  const std::string image = read_file(make_image());
  ImageServer server({{"M.dmg", image}});
  // A PATH with the disk-image and copy stand-ins and every system program but `open`.
  testing::TempDir programs;
  for (const char* tool : {"hdiutil", "ditto"})
    fs::create_symlink(fs::path(TA_SOURCE_DIR) / "hosttools/linux" / tool, programs.path() / tool);
  for (const auto& entry : fs::directory_iterator("/usr/bin"))
    if (entry.path().filename() != "open" && !fs::exists(programs.path() / entry.path().filename()))
      fs::create_symlink(entry.path(), programs.path() / entry.path().filename());
  testing::ScopedEnv without_open("PATH", programs.path().string());

  auto result = install({server.url("M.dmg"), hex_sha256(image), ""});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "failed to relaunch the updated app: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(target() / "Contents/MacOS/tarnvale-manager")) << "the new copy stays installed";
  // Asking to exit now would leave the user with no running copy, so the old process goes on and
  // the flag is released for another try.
  EXPECT_EQ(exit_status, std::nullopt);
  EXPECT_FALSE(update_running);
}

TEST_F(SelfUpdateTest, DownloadAndOpenStoresBesideEarlierFilesAndOpensIt) {
  ImageServer server({{"A.dmg", "first"}, {"B.dmg", "second"}});
  // Appends its arguments to a file instead of opening anything, so the test can see which paths
  // were handed over.
  tools.add("open", "echo \"$@\" >> \"$TMPDIR/opened\"\n");
  write_file(places().update_folder / "A.dmg", "stale");

  // An empty digest is accepted here because there are no release keys. `install_update` refuses
  // the same request, as it would replace the app without the user opening anything.
  auto a = download_and_open(places(), {server.url("A.dmg"), "", ""}, releases, progress);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a.value(), (places().update_folder / "A.dmg").string());
  auto b = download_and_open(places(), {server.url("B.dmg"), hex_sha256("second"), "B copy.dmg "}, releases, progress);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b.value(), (places().update_folder / "B copy.dmg ").string()) << "a name with a trailing blank keeps it";
  // The second download left the first image alone; the stale content was replaced by the first
  // download itself.
  EXPECT_EQ(read_file(places().update_folder / "A.dmg"), "first");
  EXPECT_EQ(read_file(places().update_folder / "B copy.dmg "), "second");

  auto wrong = download_and_open(places(), {server.url("B.dmg"), hex_sha256("other"), "C.dmg"}, releases, progress);
  EXPECT_EQ(wrong.error().message, "update integrity check failed (SHA-256 mismatch)");
  // A download whose digest is wrong leaves no file under its name.
  EXPECT_FALSE(fs::exists(places().update_folder / "C.dmg"));

  // `open` is not waited for, so the two runs may finish in either order.
  const std::string both_ways[] = {a.value() + "\n" + b.value() + "\n", b.value() + "\n" + a.value() + "\n"};
  // Both orders have the same total length, so reaching that size means both runs have written.
  // The wait ends after 5 seconds at the latest.
  for (int i = 0; i < 100 && read_file(tmp() / "opened").size() < both_ways[0].size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string opened = read_file(tmp() / "opened");
  EXPECT_TRUE(opened == both_ways[0] || opened == both_ways[1]) << opened;
}

// With release keys an image no check vouched for is not fetched for the user
// to open either.
TEST_F(SelfUpdateTest, WithReleaseKeysDownloadAndOpenFetchesOnlyAVouchedImage) {
  const testing::ReleaseSigner maker;
  ManagerReleases checked(maker.keys());
  ImageServer server({{"A.dmg", std::string("first")}});
  tools.add("open", "echo \"$@\" >> \"$TMPDIR/opened\"\n");
  // With keys, a missing digest is refused just like one that was not vouched for, so leaving it
  // out is no way past the check.
  for (const std::string& digest : {std::string(), hex_sha256("first")}) {
    auto refused = download_and_open(places(), {server.url("A.dmg"), digest, ""}, checked, progress);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "release refused: no checked release statement names this image");
  }
  EXPECT_EQ(server.requests, 0);
  EXPECT_FALSE(fs::exists(places().update_folder));

  // Given without an expiry, so the download right after it is accepted.
  checked.vouch_for(hex_sha256("first"));
  auto opened = download_and_open(places(), {server.url("A.dmg"), hex_sha256("first"), ""}, checked, progress);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(read_file(places().update_folder / "A.dmg"), "first");

  // Vouched for by a statement that has since expired: checked again first.
  checked.vouch_for(hex_sha256("first"), trust::parse_iso_utc("2026-01-01T00:00:00Z"));
  // The address and digest are those that just succeeded; the expiry given with the newer word is
  // the difference that refuses them.
  auto stale = download_and_open(places(), {server.url("A.dmg"), hex_sha256("first"), ""}, checked, progress);
  ASSERT_FALSE(stale);
  EXPECT_EQ(
      stale.error().message,
      "release refused: the statement for this image expired at 2026-01-01T00:00:00.000Z; check for updates again");
}

TEST_F(SelfUpdateTest, OpenThatCannotStartIsReported) {
  ImageServer server({{"X.dmg", std::string("image")}});
  // The download needs no outside program and succeeds, so the error comes from the step that
  // starts `open`.
  testing::ScopedEnv no_tools("PATH", tools.path().string());
  EXPECT_EQ(download_and_open(places(), {server.url("X.dmg"), "", ""}, releases, progress).error().message,
            "failed to open installer: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ta::update
