/*
 * Checks that write_file_atomic either replaces a file completely or leaves the old one as it was,
 * with no temporary file beside it. Failures are real ones: a child process with a small file size
 * limit, or a folder standing where the file should go. The same limit is then put on the settings
 * and manifest savers, whose files must come through byte for byte.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>

#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"
#include "support/child_process.hpp"
#include "support/temp_env.hpp"

namespace ta {
namespace {

namespace fs = std::filesystem;
using namespace plugins;
using ta::testing::names_in;
using ta::testing::read_file;
using ta::testing::write_file;

// Runs `write` in a child process that may not write files beyond `limit`
// bytes (a full disk in miniature, which also binds root) and returns its
// error text, or "ok".
std::string under_file_size_limit(rlim_t limit, const std::function<Result<void>()>& write) {
  // Both the limit and the ignored signal belong to the process, so they end with the child and
  // the test itself can go on writing files.
  return ta::testing::text_from_child([&]() -> std::string {
    std::signal(SIGXFSZ, SIG_IGN);  // fail the write with EFBIG instead of ending the process
    const rlimit small{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto outcome = write();
    return outcome ? "ok" : outcome.error().message;
  });
}

class AtomicWrite : public ta::testing::IsolatedTest {};

TEST_F(AtomicWrite, ReplacesTheContentAndKeepsThePermissionBits) {
  const fs::path file = tmp() / "state.json";
  ASSERT_TRUE(write_file_atomic(file, "first version, rather long"));
  // A replacement file would get default permissions, so 0600 surviving the second write shows
  // that the old file's bits are carried over.
  fs::permissions(file, fs::perms(0600));
  ASSERT_TRUE(write_file_atomic(file, "second"));
  EXPECT_EQ(read_file(file), "second");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicWrite, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  const fs::path file = tmp() / "state.json";
  const std::string old_bytes = "{\n  \"old\": true\n}";
  write_file(file, old_bytes);

  // 4096 bytes cannot fit under a limit of 8, so the write fails before the old file is replaced.
  EXPECT_EQ(under_file_size_limit(8, [&] { return write_file_atomic(file, std::string(4096, 'x')); }),
            "File too large (os error 27)");
  EXPECT_EQ(read_file(file), old_bytes);
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{"state.json"});

  // The rename itself failing (a folder in the way) also cleans up.
  const fs::path blocked = tmp() / "blocked";
  // A file cannot be renamed onto a directory, which gives EISDIR (21). By then the new content is
  // fully written, so this covers a later cleanup than the size limit does.
  fs::create_directories(blocked / "content");
  auto written = write_file_atomic(blocked, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(names_in(tmp()), (std::vector<std::string>{"blocked", "state.json"}));
}

TEST_F(AtomicWrite, SettingsAndManifestSurviveAFailedSave) {
  ASSERT_TRUE(save_config(places(), {"/old/vst3", std::nullopt}));
  const InstalledPluginRecord kept{"kept", "1", "t", {"/old/vst3/Kept.vst3"}, "/t/kept.zip", false};
  ASSERT_TRUE(save_manifest(places(), {kept}));
  const fs::path folder = home() / "Library/Application Support/TarnvaleAudio/Manager";
  // The bytes are kept from before the failing saves, so that even a change that still parses
  // would be noticed.
  const std::string config_before = read_file(folder / "config.json");
  const std::string manifest_before = read_file(folder / "installed.json");

  // The limit of 16 bytes is less than either JSON file needs. Each saver puts its own prefix
  // before the system's error text.
  EXPECT_EQ(under_file_size_limit(16,
                                  [this] {
                                    return save_config(places(), {"/new/vst3", "/new/au"});
                                  }),
            "failed to write config: File too large (os error 27)");
  InstalledPluginRecord added = kept;
  added.plugin_slug = "added";
  EXPECT_EQ(under_file_size_limit(16, [&] { return record_install(places(), added); }),
            "failed to write installed manifest: File too large (os error 27)");

  EXPECT_EQ(read_file(folder / "config.json"), config_before);
  EXPECT_EQ(read_file(folder / "installed.json"), manifest_before);
  // Neither failed save may leave a temporary in the folder the two files share.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"config.json", "installed.json"}));
  EXPECT_EQ(load_config(places()).custom_vst3_path, "/old/vst3");
}

}  // namespace
}  // namespace ta
