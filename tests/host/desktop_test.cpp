#include "host/desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"

namespace ta::host {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::ToolFolder;
using testing::write_file;

class DesktopTest : public testing::IsolatedTest {
 protected:
  ToolFolder tools;
};

TEST_F(DesktopTest, ShowInFolderStartsOpenWithoutWaiting) {
  const fs::path log = tmp() / "open.log", go = tmp() / "go";
  // Holds on until the test, back from show_in_folder, says go; had
  // show_in_folder waited for it, it would give up and say so.
  tools.add("open", "for i in $(seq 100); do [ -e '" + go.string() +
                        "' ] && break; sleep 0.1; done\n"
                        "[ -e '" +
                        go.string() +
                        "' ] && outcome=released || outcome='waited for'\n"
                        "printf '%s|' \"$@\" \"$outcome\" > '" +
                        log.string() + ".part'; mv '" + log.string() + ".part' '" + log.string() + "'");
  ASSERT_TRUE(show_in_file_manager("-folder with blanks").ok());
  write_file(go, "");
  for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(log), "--|-folder with blanks|released|");
}

TEST_F(DesktopTest, ShowInFolderFailsOnlyWhenOpenCannotStart) {
  {
    // The stand-in fails on a missing folder; that is not looked at.
    ToolFolder stand_ins(TA_SOURCE_DIR "/hosttools/linux:/usr/bin:/bin");
    EXPECT_TRUE(show_in_file_manager((tmp() / "missing").string()).ok());
  }
  testing::ScopedEnv no_tools("PATH", tools.path().string());
  auto shown = show_in_file_manager(tmp().string());
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().message, "failed to open folder: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ta::host
