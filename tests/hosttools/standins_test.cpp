// The Linux stand-ins for the macOS host tools, run the way the manager runs
// them: by name from PATH with the manager's argument lists.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "base/process.hpp"
#include "base/sha256.hpp"
#include "host/host_facts.hpp"
#include "support/temp_env.hpp"

namespace ta {
namespace {

namespace fs = std::filesystem;
using ta::testing::read_file;
using ta::testing::write_executable;
using ta::testing::write_file;

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

class StandIns : public ta::testing::IsolatedTest {
 protected:
  // Fakes of the tools the stand-ins hand over to (xdg-open) come after them.
  fs::path fakes() const { return tmp() / "fakes"; }

  process::Output run(const std::string& tool, const std::vector<std::string>& args) {
    auto output = process::run(tool, args);
    EXPECT_TRUE(output) << tool << ": " << output.error().message;
    return output ? output.value() : process::Output{};
  }

 private:
  ta::testing::ScopedEnv path_{"PATH", std::string(TA_SOURCE_DIR) + "/hosttools/linux:" + (tmp() / "fakes").string() +
                                           ":" + std::getenv("PATH")};
};

TEST_F(StandIns, IoregReportsTheMachineIdAsThePlatformUuid) {
  const std::string machine_id = read_file("/etc/machine-id");
  if (!std::regex_match(machine_id, std::regex("[0-9a-f]{32}\n?"))) GTEST_SKIP() << "no /etc/machine-id here";
  std::string uuid = machine_id.substr(0, 8) + "-" + machine_id.substr(8, 4) + "-" + machine_id.substr(12, 4) + "-" +
                     machine_id.substr(16, 4) + "-" + machine_id.substr(20, 12);
  for (char& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_NE(run("ioreg", {"-rd1", "-c", "IOPlatformExpertDevice"})
                .standard_output.find("    \"IOPlatformUUID\" = \"" + uuid + "\"\n"),
            std::string::npos);
  auto id = host::machine_id();
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(id.value(), hex_sha256(uuid));
}

TEST_F(StandIns, ScutilReportsTheHostName) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  ta::testing::ScopedEnv hostname("HOSTNAME", "not this one");
  EXPECT_EQ(host::machine_name(), host);
}

TEST_F(StandIns, XattrRemovesTheQuarantineMarkFromAWholeTree) {
  const fs::path bundle = tmp() / "Synth.vst3";
  write_file(bundle / "Contents/x86_64-linux/Synth.so", "binary");
  write_file(bundle / "Contents/Info.plist", "plist");
  fs::create_symlink("Contents/Info.plist", bundle / "link");
  // A name getfattr has to escape in its listing.
  const fs::path odd_name = bundle / "Contents/Resources/back\\slash, new\nline, \xc3\xbc";
  write_file(odd_name, "resource");
  const std::vector<fs::path> marked = {bundle, bundle / "Contents", bundle / "Contents/x86_64-linux/Synth.so",
                                        bundle / "Contents/Info.plist", odd_name};
  for (const auto& path : marked) {
    auto set = run("setfattr", {"-n", "user.com.apple.quarantine", "-v", "0081;5f;Browser;", path.string()});
    if (!set.success()) GTEST_SKIP() << "no user attributes on this file system: " << set.standard_error;
  }
  ASSERT_TRUE(run("setfattr", {"-n", "user.other", "-v", "kept", (bundle / "Contents/Info.plist").string()}).success());

  auto removed = run("xattr", {"-dr", "com.apple.quarantine", bundle.string()});
  EXPECT_TRUE(removed.success()) << removed.standard_error;
  for (const auto& path : marked)
    EXPECT_FALSE(run("getfattr", {"-n", "user.com.apple.quarantine", path.string()}).success()) << path;
  EXPECT_TRUE(run("getfattr", {"-n", "user.other", (bundle / "Contents/Info.plist").string()}).success());

  EXPECT_TRUE(run("xattr", {"-dr", "com.apple.quarantine", bundle.string()}).success()) << "nothing left is fine";
}

TEST_F(StandIns, OpenStartsTheAppsExecutableOrHandsThePathToXdgOpen) {
  const fs::path started = tmp() / "started";
  const fs::path app = tmp() / "New Copy.app";
  write_file(app / "Contents/Info.plist", "plist");
  write_executable(app / "Contents/MacOS/manager", "#!/bin/sh\necho \"$HOME\" > '" + started.string() + "'\n");
  EXPECT_TRUE(run("open", {"-n", app.string()}).success());
  ASSERT_TRUE(wait_for_file(started));
  EXPECT_EQ(read_file(started), home().string() + "\n") << "the new copy runs with our environment";

  const fs::path empty_app = tmp() / "Empty.app";
  fs::create_directories(empty_app / "Contents/MacOS");
  EXPECT_FALSE(run("open", {"-n", empty_app.string()}).success());

  const fs::path handed = tmp() / "handed";
  write_executable(fakes() / "xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > '" + handed.string() + "'\n");
  const fs::path folder = tmp() / "Plug-Ins with blanks";
  fs::create_directories(folder);
  EXPECT_TRUE(run("open", {"--", folder.string()}).success());
  ASSERT_TRUE(wait_for_file(handed));
  EXPECT_EQ(read_file(handed), folder.string());

  fs::remove(handed);
  auto missing = run("open", {"--", (tmp() / "gone").string()});
  EXPECT_FALSE(missing.success());
  EXPECT_FALSE(missing.standard_error.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(handed));
}

TEST_F(StandIns, OpenHandsAnAddressToXdgOpenButNeverAnOption) {
  const fs::path handed = tmp() / "handed";
  write_executable(fakes() / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + handed.string() + "'\n");
  for (const char* address : {"https://tarnvale.example/account?forgot=1&a=b c", "mailto:support@tarnvale.example"}) {
    fs::remove(handed);
    EXPECT_TRUE(run("open", {"-u", address}).success()) << address;
    ASSERT_TRUE(wait_for_file(handed)) << address;
    EXPECT_EQ(read_file(handed), std::string(address) + "|");
  }

  fs::remove(handed);
  // Nothing without a scheme in front, so xdg-open never sees an option.
  for (const char* refused :
       {"--help", "-u:x", "1http://x.example", ":no-scheme", "no-colon", "ht_tp://x.example", ""}) {
    auto output = run("open", {"-u", refused});
    EXPECT_FALSE(output.success()) << refused;
    EXPECT_NE(output.standard_error.find("is not an address"), std::string::npos) << output.standard_error;
  }
  EXPECT_FALSE(run("open", {"-u"}).success());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(handed));
}

TEST_F(StandIns, HdiutilAttachesATarImageAndDetachesIt) {
  const fs::path volume = tmp() / "volume";
  write_executable(volume / "Manager.app/Contents/MacOS/manager", "#!/bin/sh\n");
  fs::create_symlink("MacOS/manager", volume / "Manager.app/Contents/link");
  const fs::path image = tmp() / "Manager.dmg";
  ASSERT_TRUE(run("tar", {"-czf", image.string(), "-C", volume.string(), "."}).success());

  const fs::path mount = tmp() / "mnt-42";
  const std::vector<std::string> attach = {"attach",  "-nobrowse", "-noverify",  "-noautoopen",
                                           "-owners", "off",       "-mountpoint"};
  auto attached = run("hdiutil", [&] {
    auto args = attach;
    args.insert(args.end(), {mount.string(), image.string()});
    return args;
  }());
  ASSERT_TRUE(attached.success()) << attached.standard_error;
  EXPECT_EQ(mode_of(mount / "Manager.app/Contents/MacOS/manager"), fs::perms(0755));
  EXPECT_EQ(fs::read_symlink(mount / "Manager.app/Contents/link"), "MacOS/manager");

  EXPECT_TRUE(run("hdiutil", {"detach", "-quiet", mount.string()}).success());
  EXPECT_FALSE(fs::exists(mount));

  // Not an image: refused with a reason, the mount point left as it was.
  write_file(tmp() / "junk.dmg", "not an archive");
  fs::create_directories(mount);
  auto refused = run("hdiutil", [&] {
    auto args = attach;
    args.insert(args.end(), {mount.string(), (tmp() / "junk.dmg").string()});
    return args;
  }());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.standard_error.starts_with("hdiutil: attach failed")) << refused.standard_error;
  EXPECT_TRUE(fs::is_directory(mount) && fs::is_empty(mount));

  // A folder that attach did not fill is never removed.
  EXPECT_FALSE(run("hdiutil", {"detach", "-force", "-quiet", volume.string()}).success());
  EXPECT_TRUE(fs::exists(volume / "Manager.app/Contents/MacOS/manager"));
}

TEST_F(StandIns, DittoCopiesATreeWithModesAndLinks) {
  const fs::path source = tmp() / "Manager.app";
  write_executable(source / "Contents/MacOS/manager", "#!/bin/sh\n");
  write_file(source / "Contents/Resources/private.key", "k");
  fs::permissions(source / "Contents/Resources/private.key", fs::perms(0600));
  fs::create_symlink("MacOS/manager", source / "Contents/link");
  const fs::path target = tmp() / "Applications/Manager.app";

  auto copied = run("ditto", {source.string(), target.string()});
  ASSERT_TRUE(copied.success()) << copied.standard_error;
  EXPECT_EQ(read_file(target / "Contents/MacOS/manager"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(target / "Contents/MacOS/manager"), fs::perms(0755));
  EXPECT_EQ(mode_of(target / "Contents/Resources/private.key"), fs::perms(0600));
  EXPECT_EQ(fs::read_symlink(target / "Contents/link"), "MacOS/manager");
  EXPECT_FALSE(fs::exists(target / "Manager.app")) << "the content goes into the target, not a copy beside it";

  EXPECT_FALSE(run("ditto", {(tmp() / "missing.app").string(), target.string()}).success());
}

// A seal lists every file and link of the bundle with its digest; any change
// after sealing fails the strict verification with what changed.
TEST_F(StandIns, CodesignSealsABundleAndVerifiesThatNothingChangedSince) {
  const fs::path app = tmp() / "Manager.app";
  const auto make_sealed = [&] {
    fs::remove_all(app);
    write_executable(app / "Contents/MacOS/manager", "#!/bin/sh\n");
    write_file(app / "Contents/Info.plist", "<plist/>");
    fs::create_symlink("MacOS/manager", app / "Contents/link");
    auto sealed =
        run("codesign", {"--force", "--sign", "TEAM123456", "--identifier", "com.example.manager", app.string()});
    ASSERT_TRUE(sealed.success()) << sealed.standard_error;
  };
  const auto verify = [&] { return run("codesign", {"--verify", "--deep", "--strict", app.string()}); };

  make_sealed();
  EXPECT_TRUE(verify().success()) << verify().standard_error;
  const auto shown = run("codesign", {"-dv", app.string()});
  EXPECT_TRUE(shown.success());
  EXPECT_NE(shown.standard_error.find("Identifier=com.example.manager\n"), std::string::npos) << shown.standard_error;
  EXPECT_NE(shown.standard_error.find("\nTeamIdentifier=TEAM123456\n"), std::string::npos) << shown.standard_error;

  const std::pair<std::function<void()>, std::string> changes[] = {
      {[&] { write_file(app / "Contents/Info.plist", "<plist>changed</plist>"); }, "file modified: "},
      {[&] { write_file(app / "Contents/Resources/extra", "x"); }, "file added: "},
      {[&] { fs::remove(app / "Contents/MacOS/manager"); }, "file missing: "},
      {[&] {
         fs::remove(app / "Contents/link");
         fs::create_symlink("Info.plist", app / "Contents/link");
       },
       "file modified: "},
      {[&] {
         fs::remove(app / "Contents/link");
         fs::create_symlink("MacOS/manager\n", app / "Contents/link");
       },
       "file modified: "},
  };
  for (const auto& [change, listed] : changes) {
    make_sealed();
    change();
    const auto verified = verify();
    EXPECT_EQ(verified.exit_code, 1) << listed;
    EXPECT_EQ(verified.standard_error.rfind(app.string() + ": a sealed resource is missing or invalid\n" + listed, 0),
              0u)
        << verified.standard_error;
  }

  fs::remove_all(app / "Contents/_CodeSignature");
  // A bundle without a seal, and a program outside any bundle, which has none either.
  for (const fs::path& code : {app, app / "Contents/MacOS/manager"}) {
    for (const auto& args : {std::vector<std::string>{"--verify", "--deep", "--strict", code.string()},
                             std::vector<std::string>{"-dv", code.string()}}) {
      const auto unsigned_ = run("codesign", args);
      EXPECT_EQ(unsigned_.exit_code, 1);
      EXPECT_EQ(unsigned_.standard_error, code.string() + ": code object is not signed at all\n");
    }
  }
  EXPECT_EQ(run("codesign", {"--verify", app.string()}).exit_code, 1) << "any other use is refused";
}

// A link may lead only to a place inside the bundle, and the seal must be a
// file of its own: what lies outside can change after sealing unseen.
TEST_F(StandIns, CodesignRefusesALinkOutOfTheBundleAndASealThatIsALink) {
  const fs::path app = tmp() / "Manager.app";
  const fs::path outside = tmp() / "outside";
  write_executable(outside / "manager", "#!/bin/sh\n");
  const auto sign = [&] {
    return run("codesign", {"--force", "--sign", "TEAM123456", "--identifier", "com.example.manager", app.string()});
  };
  const auto verify = [&] { return run("codesign", {"--verify", "--deep", "--strict", app.string()}); };
  const auto make_sealed = [&] {
    fs::remove_all(app);
    write_executable(app / "Contents/MacOS/real", "#!/bin/sh\n");
    ASSERT_TRUE(sign().success());
  };

  // Each case's links, from a path in the bundle to a target.
  const std::pair<std::string, std::vector<std::pair<std::string, fs::path>>> links_out[] = {
      {"an absolute link", {{"Contents/MacOS/manager", outside / "manager"}}},
      {"a link climbing out", {{"Contents/MacOS/manager", "../../../outside/manager"}}},
      // Read as text it stays inside; followed, "up" is the bundle, so ".." leaves it.
      {"a link leaving through another",
       {{"Contents/up", ".."}, {"Contents/MacOS/manager", "../up/../outside/manager"}}},
  };
  for (const auto& [what, links] : links_out) {
    make_sealed();
    for (const auto& [path, target] : links) fs::create_symlink(target, app / path);
    for (const auto& refused : {verify(), sign()}) {
      EXPECT_EQ(refused.exit_code, 1) << what;
      EXPECT_NE(refused.standard_error.find("invalid destination for symbolic link in bundle"), std::string::npos)
          << what << ": " << refused.standard_error;
    }
  }

  make_sealed();
  fs::create_symlink("real", app / "Contents/MacOS/manager");
  fs::create_symlink("../..", app / "Contents/MacOS/bundle");
  EXPECT_TRUE(sign().success()) << "links that stay inside are sealed";
  EXPECT_TRUE(verify().success()) << verify().standard_error;

  // The very seal, kept outside the bundle, with a link in its place.
  const fs::path seal = app / "Contents/_CodeSignature/CodeResources";
  fs::copy_file(seal, outside / "seal");
  fs::remove(seal);
  fs::create_symlink(outside / "seal", seal);
  const auto verified = verify();
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_NE(verified.standard_error.find("the seal is a symbolic link"), std::string::npos) << verified.standard_error;
  write_file(outside / "seal", "left alone");
  EXPECT_TRUE(sign().success()) << "a new seal replaces the link";
  EXPECT_EQ(read_file(outside / "seal"), "left alone") << "a seal is written through no link";
  EXPECT_FALSE(fs::is_symlink(seal));
  EXPECT_TRUE(verify().success()) << verify().standard_error;
}

}  // namespace
}  // namespace ta
