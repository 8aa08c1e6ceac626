#include "base/files.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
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

  EXPECT_EQ(under_file_size_limit(8, [&] { return write_file_atomic(file, std::string(4096, 'x')); }),
            "File too large (os error 27)");
  EXPECT_EQ(read_file(file), old_bytes);
  EXPECT_EQ(names_in(tmp()), std::vector<std::string>{"state.json"});

  // The rename itself failing (a folder in the way) also cleans up.
  const fs::path blocked = tmp() / "blocked";
  fs::create_directories(blocked / "content");
  auto written = write_file_atomic(blocked, "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(names_in(tmp()), (std::vector<std::string>{"blocked", "state.json"}));
}

TEST_F(AtomicWrite, SettingsAndManifestSurviveAFailedSave) {
  ASSERT_TRUE(save_config({"/old/vst3", std::nullopt}));
  const InstalledPluginRecord kept{"kept", "1", "t", {"/old/vst3/Kept.vst3"}, "/t/kept.zip", false};
  ASSERT_TRUE(save_manifest({kept}));
  const fs::path folder = home() / "Library/Application Support/TarnvaleAudio/Manager";
  const std::string config_before = read_file(folder / "config.json");
  const std::string manifest_before = read_file(folder / "installed.json");

  EXPECT_EQ(under_file_size_limit(16,
                                  [] {
                                    return save_config({"/new/vst3", "/new/au"});
                                  }),
            "failed to write config: File too large (os error 27)");
  InstalledPluginRecord added = kept;
  added.plugin_slug = "added";
  EXPECT_EQ(under_file_size_limit(16, [&] { return record_install(added); }),
            "failed to write installed manifest: File too large (os error 27)");

  EXPECT_EQ(read_file(folder / "config.json"), config_before);
  EXPECT_EQ(read_file(folder / "installed.json"), manifest_before);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"config.json", "installed.json"}));
  EXPECT_EQ(load_config().custom_vst3_path, "/old/vst3");
}

class Exchange : public ta::testing::IsolatedTest {};

// From here on this process's renameat2 with flags fails as on a kernel
// without the call (ENOSYS, which glibc reports as EINVAL); a plain rename
// still works. False when the filter could not be set.
bool refuse_one_step_swaps() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),  // flags, low half
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(Exchange, WithoutAOneStepSwapRenamesDoIt) {
  const fs::path installed = tmp() / "Some.app";
  const fs::path fresh = tmp() / ".Some.app.new";
  write_file(installed / "Contents/old", "old");
  write_file(fresh / "Contents/new", "new");
  const std::string outcome = ta::testing::text_from_child([&]() -> std::string {
    if (!refuse_one_step_swaps()) return "no filter";
    auto exchanged = exchange_paths(fresh, installed);
    return exchanged ? "ok" : exchanged.error().message;
  });
  if (outcome == "no filter") GTEST_SKIP() << "this system does not let a process set a seccomp filter";
  ASSERT_EQ(outcome, "ok");
  EXPECT_EQ(read_file(installed / "Contents/new"), "new");
  EXPECT_EQ(read_file(fresh / "Contents/old"), "old");
  EXPECT_EQ(names_in(tmp()), (std::vector<std::string>{".Some.app.new", "Some.app"}));
}

TEST_F(Exchange, SwapsTwoEntriesAndLeavesNothingBeside) {
  const fs::path installed = tmp() / "Some.app";
  const fs::path fresh = tmp() / ".Some.app.new";
  write_file(installed / "Contents/old", "old");
  write_file(fresh, "a plain file takes the folder's place");
  ASSERT_TRUE(exchange_paths(fresh, installed));
  EXPECT_EQ(read_file(installed), "a plain file takes the folder's place");
  EXPECT_EQ(read_file(fresh / "Contents/old"), "old");
  EXPECT_EQ(names_in(tmp()), (std::vector<std::string>{".Some.app.new", "Some.app"}));

  // Both must be there: a missing one changes nothing.
  auto missing = exchange_paths(tmp() / "gone", installed);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(installed), "a plain file takes the folder's place");
}

// A kill inside the fallback's renames leaves the entry first set aside under
// a hidden name. Where the swap had not yet filled the emptied name, the entry
// goes back; where it had, the entry set aside is the one swapped out and
// goes. What a running process set aside stays.
TEST_F(Exchange, LeftoversOfAKilledSwapAreMended) {
  const fs::path installed = tmp() / "Some.app";
  const std::string dead = std::to_string(ta::testing::ended_process()), running = std::to_string(::getppid());
  const auto aside = [&](const std::string& pid) { return tmp() / (".Some.app." + pid + ".0.exchange"); };
  write_file(aside(running) / "Contents/busy", "another update's");

  write_file(aside(dead) / "Contents/old", "old");
  finish_interrupted_exchanges(installed);
  EXPECT_EQ(read_file(installed / "Contents/old"), "old") << "put back";

  write_file(aside(dead) / "Contents/older", "older");
  finish_interrupted_exchanges(installed);
  EXPECT_EQ(read_file(installed / "Contents/old"), "old");
  EXPECT_EQ(names_in(tmp()), (std::vector<std::string>{".Some.app." + running + ".0.exchange", "Some.app"}));
}

}  // namespace
}  // namespace ta
