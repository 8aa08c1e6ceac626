/*
 * Checks the log from the text of a single line up to files shared by two writers. log::attach
 * connects the process-wide log to a folder, after which log::write and the page command write to
 * manager.log there without a handle. The later tests open log::LogFile directly to pin down the
 * size limit, the restart of a full file and the refusal of links. Most of them fill a file to
 * just below 5,000,000 bytes, so that a short record decides the outcome.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include "bridge/commands/host.hpp"
#include "support/temp_env.hpp"

namespace ta {
namespace {

using testing::IsolatedTest;
using testing::read_file;
using testing::write_file;

// Calls the bridge command with an engine of its own and drops the result. The line goes to
// whatever log is attached, so a test must attach first.
void write_page_log(std::string_view level, std::string_view message) {
  engine::Engine engine{engine::Places{}};
  bridge::Context context{engine};
  static_cast<void>(bridge::commands::write_page_log({std::string(level), std::string(message)}, context));
}

TEST(LogFormat, LinesCarryUtcDateTimeTargetAndLevel) {
  struct Case {
    std::int64_t seconds;
    std::string_view target;
    log::Level level;
    std::string_view expected;
  };
  // The times sit on calendar edges: the epoch, the last second of a leap day, and 29 February
  // 2000, which exists because 2000 is divisible by 400. 4102444800 does not fit in a signed
  // 32-bit integer. The first case shows hour 9 and minute 5 padded to two digits.
  const Case cases[] = {
      {1741338331, "app_lib", log::Level::Info, "[2025-03-07][09:05:31][app_lib][INFO] m\n"},
      {0, "app_lib::commands", log::Level::Warn, "[1970-01-01][00:00:00][app_lib::commands][WARN] m\n"},
      {1709251199, "app_lib", log::Level::Error, "[2024-02-29][23:59:59][app_lib][ERROR] m\n"},
      {4102444800, "x", log::Level::Debug, "[2100-01-01][00:00:00][x][DEBUG] m\n"},
      {951782400, "x", log::Level::Trace, "[2000-02-29][00:00:00][x][TRACE] m\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(log::format_line(c.seconds, c.target, c.level, "m"), c.expected);
}

class LogServiceTest : public IsolatedTest {
 protected:
  std::filesystem::path folder() const { return log::log_folder(home()); }
  std::string log_text() const { return read_file(folder() / "manager.log"); }
  void attach() { ASSERT_TRUE(log::attach({.folder = folder(), .to_stdout = false})); }
};

TEST_F(LogServiceTest, PageLevelsMapExactlyAndDebugIsDropped) {
  attach();
  // Only the exact lowercase names count. Anything else, "WARN" and the empty string included,
  // becomes INFO, except "debug", which writes nothing.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"error", "[ERROR] [ui] m"}, {"warn", "[WARN] [ui] m"}, {"info", "[INFO] [ui] m"},    {"", "[INFO] [ui] m"},
      {"Error", "[INFO] [ui] m"},  {"WARN", "[INFO] [ui] m"}, {"Warning", "[INFO] [ui] m"}, {"debug", ""},
  };
  for (const auto& [level, expected] : cases) {
    // Removing the file and attaching again gives each level a fresh log, so the text read back
    // belongs to this case alone.
    std::filesystem::remove(folder() / "manager.log");
    ASSERT_TRUE(log::attach({.folder = folder(), .to_stdout = false}));
    write_page_log(level, "m");
    const std::string text = log_text();
    if (expected.empty()) {
      EXPECT_EQ(text, "") << "level " << level;
    } else {
      // The leading bracket closes the time field, so the match needs no knowledge of the current
      // date and time.
      EXPECT_NE(text.find("][app_lib::commands]" + std::string(expected) + "\n"), std::string::npos)
          << "level '" << level << "' gave " << text;
    }
  }
}

TEST_F(LogServiceTest, PageMessageIsKeptUnchangedLineFeedsIncluded) {
  attach();
  write_page_log("warn", "  two\nlines  ");
  const std::string text = log_text();
  // "[2025-03-07][09:05:31]" takes 12 + 10 = 22 characters, so the search from 22 finds the
  // bracket that closes the target. What follows must hold the message with its spaces and inner
  // line feed.
  EXPECT_EQ(text.substr(text.find(']', 22) + 1), "[WARN] [ui]   two\nlines  \n");
  EXPECT_EQ(text.substr(22, 19), "[app_lib::commands]");
}

TEST_F(LogServiceTest, CreatesTheLogFolderAndAppends) {
  write_file(folder() / "manager.log", "earlier\n");
  attach();
  log::write(log::app_target, log::Level::Info, "hello");
  const std::string text = log_text();
  // rfind with position 0 matches only at the start: the old line is still first and the new
  // record begins right after it.
  EXPECT_EQ(text.rfind("earlier\n[", 0), 0u);
  EXPECT_NE(text.find("][app_lib][INFO] hello\n"), std::string::npos);
}

TEST_F(LogServiceTest, AttachFailsWhenTheFolderCannotBeCreated) {
  // A plain file where a parent folder is needed makes creating the folder fail with ENOTDIR,
  // which is 20.
  write_file(home() / "Library", "a file where a folder should be");
  auto attached = log::attach({.folder = folder(), .to_stdout = false});
  ASSERT_FALSE(attached);
  EXPECT_NE(attached.error().message.find("(os error 20)"), std::string::npos) << attached.error().message;
}

class LogFileTest : public IsolatedTest {
 protected:
  std::filesystem::path path() const { return tmp() / "manager.log"; }
};

TEST_F(LogFileTest, RecordThatWouldPassTheLimitRestartsTheFile) {
  // 4,999,990 + 20 = 5,000,010 passes the limit of 5,000,000, so the old content goes and only the
  // new line is left.
  write_file(path(), std::string(4'999'990, 'x'));
  auto file = log::LogFile::open(path(), log::file_size_limit);
  ASSERT_TRUE(file);
  const std::string line = "0123456789012345678\n";
  file.value()->write(line);
  EXPECT_EQ(read_file(path()), line);
}

TEST_F(LogFileTest, RecordThatReachesTheLimitExactlyIsAppended) {
  // 4,999,980 + 20 is exactly 5,000,000, which is still allowed.
  write_file(path(), std::string(4'999'980, 'x'));
  auto file = log::LogFile::open(path(), log::file_size_limit);
  ASSERT_TRUE(file);
  file.value()->write(std::string(19, 'y') + "\n");
  EXPECT_EQ(std::filesystem::file_size(path()), 5'000'000u);
  // Now full: the next record starts a new file.
  file.value()->write("z\n");
  EXPECT_EQ(read_file(path()), "z\n");
}

// A file already at the limit is emptied by open itself, before any record is written.
TEST_F(LogFileTest, FileAtTheLimitAtStartIsRestartedEmpty) {
  write_file(path(), std::string(5'000'000, 'x'));
  auto file = log::LogFile::open(path(), log::file_size_limit);
  ASSERT_TRUE(file);
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
}

// The record has 31 bytes against a limit of 10. It is neither cut nor dropped, since restarting
// could not make it fit.
TEST_F(LogFileTest, OversizedRecordIsWrittenWholeIntoAnEmptyFile) {
  auto file = log::LogFile::open(path(), 10);
  ASSERT_TRUE(file);
  file.value()->write("a record longer than ten bytes\n");
  EXPECT_EQ(read_file(path()), "a record longer than ten bytes\n");
}

// The window and the program write the same log at once, each through a file
// of its own: what one appends counts towards the other's limit, and once one
// restarts the file the other writes to the new one, not to the deleted one.
TEST_F(LogFileTest, TwoWritersShareTheFileItsSizeAndItsRestart) {
  write_file(path(), std::string(4'999'990, 'x'));
  auto window = log::LogFile::open(path(), log::file_size_limit);
  auto program = log::LogFile::open(path(), log::file_size_limit);
  ASSERT_TRUE(window && program);
  const std::string line = "0123456789012345678\n";
  // This passes the limit and restarts the file. The window's next two bytes must land after the
  // line, in the new file.
  program.value()->write(line);
  window.value()->write("a\n");
  EXPECT_EQ(read_file(path()), line + "a\n");

  // The file holds 20 + 2 = 22 bytes, and 4,999,971 more make 4,999,993. The window's 20 bytes
  // then pass the limit, though it wrote only two of those bytes itself.
  program.value()->write(std::string(4'999'970, 'y') + "\n");
  ASSERT_EQ(std::filesystem::file_size(path()), 4'999'993u);
  window.value()->write(line);
  EXPECT_EQ(read_file(path()), line);
}

// A link planted at the log's name (to a user's file, say) is never written
// through: the link itself is set aside and a fresh log starts, whether the
// link is there at start or comes while the log is open. The folder must not
// be a link either.
TEST_F(LogFileTest, ALinkAtTheLogsNameIsSetAsideAndNeverWrittenThrough) {
  const std::filesystem::path mix = tmp() / "Album/mix.wav";
  write_file(mix, "RIFF audio");
  std::filesystem::create_symlink(mix, path());
  auto file = log::LogFile::open(path(), log::file_size_limit);
  ASSERT_TRUE(file) << file.error().message;
  file.value()->write("first\n");
  EXPECT_FALSE(std::filesystem::is_symlink(path()));
  EXPECT_EQ(read_file(path()), "first\n");

  // The log is still open here, so the second write has to notice that its name now leads to a
  // link.
  std::filesystem::remove(path());
  std::filesystem::create_symlink(mix, path());
  file.value()->write("second\n");
  EXPECT_FALSE(std::filesystem::is_symlink(path()));
  EXPECT_EQ(read_file(path()), "second\n");
  EXPECT_EQ(read_file(mix), "RIFF audio");
}

TEST_F(LogFileTest, AFolderThatIsALinkIsRefused) {
  std::filesystem::create_directories(tmp() / "elsewhere");
  std::filesystem::create_symlink(tmp() / "elsewhere", tmp() / "logs");
  auto attached = log::attach({.folder = tmp() / "logs", .to_stdout = false});
  EXPECT_FALSE(attached);
  // Had attach followed the link, the log file would have appeared in this folder.
  EXPECT_TRUE(std::filesystem::is_empty(tmp() / "elsewhere"));
}

}  // namespace
}  // namespace ta
