#include "base/swap.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>

#include "support/child_process.hpp"
#include "support/temp_env.hpp"

namespace ta {
namespace {

namespace fs = std::filesystem;
using ta::testing::names_in;
using ta::testing::read_file;
using ta::testing::write_file;

constexpr SwapTexts texts{"restore failed", "clear failed", "aside failed", "into place failed"};

// Runs a test body once with the exchange of two names and once with the
// two-rename way that systems without it take.
class SwapIntoPlace : public ta::testing::IsolatedTest, public ::testing::WithParamInterface<bool> {
 protected:
  SwapOptions options() const { return {.exchange_in_one_step = GetParam()}; }
  const fs::path installed = tmp() / "Some.app";
  const fs::path fresh = tmp() / ".Some.app.new";
};
INSTANTIATE_TEST_SUITE_P(BothWays, SwapIntoPlace, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Exchange" : "TwoRenames"; });

TEST_P(SwapIntoPlace, TheCopyTakesThePlaceAndNothingIsLeftBeside) {
  write_file(installed / "Contents/old", "old");
  write_file(fresh, "a plain file takes the folder's place");
  ASSERT_TRUE(swap_into_place(fresh, installed, texts, options()));
  EXPECT_EQ(read_file(installed), "a plain file takes the folder's place");
  EXPECT_EQ(names_in(tmp()), (std::vector<std::string>{"Some.app"}));

  // Where nothing is installed yet, the copy is renamed in.
  write_file(tmp() / "new/data", "new");
  ASSERT_TRUE(swap_into_place(tmp() / "new", tmp() / "Other.app", texts, options()));
  EXPECT_EQ(read_file(tmp() / "Other.app/data"), "new");
}

TEST_P(SwapIntoPlace, TheReplacedVersionIsHandedOverOnceTheNewOneIsInPlace) {
  write_file(installed / "Contents/old", "old");
  write_file(fresh / "Contents/new", "new");
  SwapOptions keeping = options();
  keeping.set_aside_old_version = [&](const fs::path& old_version) {
    EXPECT_EQ(read_file(installed / "Contents/new"), "new");
    fs::rename(old_version, tmp() / "kept");
  };
  ASSERT_TRUE(swap_into_place(fresh, installed, texts, keeping));
  EXPECT_EQ(read_file(tmp() / "kept/Contents/old"), "old");
  EXPECT_EQ(names_in(tmp()), (std::vector<std::string>{"Some.app", "kept"}));
}

TEST_P(SwapIntoPlace, AFailedRenameIntoPlaceKeepsTheOldVersion) {
  write_file(installed / "Contents/old", "old");
  auto missing_copy = swap_into_place(tmp() / "gone", installed, texts, options());
  ASSERT_FALSE(missing_copy);
  EXPECT_EQ(missing_copy.error().message, "into place failed: No such file or directory (os error 2)");
  EXPECT_EQ(read_file(installed / "Contents/old"), "old");
  EXPECT_EQ(names_in(tmp()), (std::vector<std::string>{"Some.app"}));
}

// A kill between the two renames leaves the old version only under the backup
// name: beside a missing target it goes back; beside a present one the swap
// had finished, and it goes.
class Swap : public ta::testing::IsolatedTest {};

TEST_F(Swap, AnInterruptedSwapsBackupIsPutBackOrRemoved) {
  const fs::path installed = tmp() / "Some.app";
  write_file(swap_backup_path(installed) / "Contents/old", "old");
  ASSERT_TRUE(finish_interrupted_swap(installed, texts));
  EXPECT_EQ(read_file(installed / "Contents/old"), "old") << "put back";

  write_file(swap_backup_path(installed) / "Contents/older", "older");
  ASSERT_TRUE(finish_interrupted_swap(installed, texts));
  EXPECT_EQ(read_file(installed / "Contents/old"), "old");
  EXPECT_EQ(names_in(tmp()), (std::vector<std::string>{"Some.app"}));
}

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

TEST_F(Swap, ASystemWithoutTheExchangeCallTakesTheTwoRenames) {
  const fs::path installed = tmp() / "Some.app";
  const fs::path fresh = tmp() / ".Some.app.new";
  write_file(installed / "Contents/old", "old");
  write_file(fresh / "Contents/new", "new");
  const std::string outcome = ta::testing::text_from_child([&]() -> std::string {
    if (!refuse_one_step_swaps()) return "no filter";
    auto swapped = swap_into_place(fresh, installed, texts);
    return swapped ? "ok" : swapped.error().message;
  });
  if (outcome == "no filter") GTEST_SKIP() << "this system does not let a process set a seccomp filter";
  ASSERT_EQ(outcome, "ok");
  EXPECT_EQ(read_file(installed / "Contents/new"), "new");
  EXPECT_EQ(names_in(tmp()), (std::vector<std::string>{"Some.app"}));
}

}  // namespace
}  // namespace ta
