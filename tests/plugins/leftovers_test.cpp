#include "plugins/leftovers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/path_lock.hpp"
#include "support/child_process.hpp"
#include "support/live_writer.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {

namespace fs = std::filesystem;
using ta::testing::tree;
using ta::testing::write_file;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

class LeftoversTest : public ta::testing::IsolatedTest {
 protected:
  fs::path data_dir() const { return home() / "Library/Application Support/TarnvaleAudio/Manager"; }
  fs::path cache() const { return tmp() / "tarnvale-manager/downloads"; }
};

// A process killed between creating a file's temporary and committing it: the
// temporary stays, named as AtomicFile names it.
void killed_while_writing(const fs::path& path) {
  ta::testing::text_from_child([&] {
    auto file = AtomicFile::create(path);
    if (!file || !file.value().write("half of it")) return std::string("could not write");
    new AtomicFile(std::move(file.value()));  // never dropped, as after a kill
    return std::string();
  });
}

TEST_F(LeftoversTest, TemporariesOfKilledWritesGoAndNothingElseIsTouched) {
  write_file(data_dir() / "config.json", "{}");
  write_file(data_dir() / "installed.json", "[]");
  write_file(cache() / "delay/delay-1.0.zip", "zip");
  fs::create_directories(cache() / "reverb");
  killed_while_writing(data_dir() / "config.json");
  killed_while_writing(data_dir() / "installed.json");
  killed_while_writing(cache() / "delay/delay-1.1.zip");
  killed_while_writing(cache() / "reverb/reverb-2.0.zip");
  ASSERT_EQ(tree(data_dir()).size(), 4u) << "each killed write left its temporary";
  ASSERT_EQ(tree(cache()).size(), 5u);

  const std::string dead = std::to_string(ta::testing::ended_process());
  const std::string running = std::to_string(::getppid());
  const std::string ours = std::to_string(::getpid());
  // Named after a process that runs, and after this one, but held by nobody.
  write_file(data_dir() / (".installed.json." + ours + ".7.tmp"), "x");
  write_file(data_dir() / (".installed.json." + running + ".8.tmp"), "x");
  // Not named as ours, or not stale: all of these stay.
  const std::vector<std::string> kept_in_data_dir = {
      "notes.txt",
      "config.json." + dead + ".0.tmp",
      ".config.json.tmp",
      ".config.json." + dead + ".tmp",
      ".other.json." + dead + ".0.tmp",
      ".config.json." + dead + "x.0.tmp",
      ".config.json." + dead + ".0.tmp.bak",
      ".config.json.." + dead + ".tmp",
      ".config.json.0.0.tmp",
      ".config.json.-" + dead + ".0.tmp",
      ".config.json." + running + ".0.tmp",  // another running copy is writing it
  };
  for (const std::string& name : kept_in_data_dir) write_file(data_dir() / name, "x");
  const UniqueFd writing = ta::testing::hold_as_live_writer(data_dir() / (".config.json." + running + ".0.tmp"));
  const std::string folder = ".installed.json." + dead + ".0.tmp", link = ".config.json." + dead + ".1.tmp";
  fs::create_directories(data_dir() / folder);
  fs::create_symlink("notes.txt", data_dir() / link);
  const std::string extracted = "delay/extracted/.x.zip." + dead + ".0.tmp", loose = ".delay.zip." + dead + ".0.tmp";
  write_file(cache() / extracted, "part of the package");
  write_file(cache() / loose, "not in a plug-in's folder");

  remove_leftover_temporaries(places());

  std::vector<std::string> expected = kept_in_data_dir;
  expected.insert(expected.end(), {"config.json", "installed.json", folder + "/"});
  EXPECT_TRUE(fs::is_symlink(data_dir() / link));
  fs::remove(data_dir() / link);  // tree() would list it by what it points to
  EXPECT_THAT(tree(data_dir()), UnorderedElementsAreArray(expected));
  EXPECT_THAT(tree(cache()),
              UnorderedElementsAre(loose, "delay/", "delay/delay-1.0.zip", "delay/extracted/", extracted, "reverb/"));
}

// A writer killed a moment ago is a zombie until its parent reaps it, and a
// zombie still answers to its process id: only the lock it held tells.
TEST_F(LeftoversTest, AKilledWritersTemporaryGoesBeforeItIsReapedAndALiveWritersStays) {
  write_file(data_dir() / "config.json", "{}");
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed, not reaped" : "still writing");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      auto file = AtomicFile::create(data_dir() / "config.json");
      if (file) static_cast<void>(file.value().write("half of it"));
      static_cast<void>(::write(ready[1], "x", 1));
      if (killed) ::raise(SIGKILL);
      ::pause();
      ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]), ::close(ready[1]);
    if (killed) {
      siginfo_t info{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(writer), &info, WEXITED | WNOWAIT), 0);  // not reaped
    }
    // The writer's temporary: named after it, with the counter it inherited.
    const std::string prefix = ".config.json." + std::to_string(writer) + ".";
    std::string temporary;
    for (const std::string& name : ta::testing::names_in(data_dir()))
      if (name.starts_with(prefix)) temporary = name;
    ASSERT_FALSE(temporary.empty());

    remove_leftover_temporaries(places());
    EXPECT_EQ(fs::exists(data_dir() / temporary), !killed);

    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    fs::remove(data_dir() / temporary);
  }
}

// A child that holds `paths` (PathLock) and then dies at once, or goes on
// holding them until it is killed.
pid_t holding(const std::vector<fs::path>& paths, bool then_die) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t holder = ::fork();
  if (holder == 0) {
    std::vector<PathLock> holds;
    for (const fs::path& path : paths)
      if (auto held = PathLock::acquire(path)) holds.push_back(std::move(held.value()));
    if (::write(ready[1], holds.size() == paths.size() ? "y" : "n", 1) == 1) {
      if (then_die) ::raise(SIGKILL);
      ::pause();
    }
    ::_exit(0);
  }
  char answer = 0;
  const bool held = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
  ::close(ready[0]), ::close(ready[1]);
  EXPECT_TRUE(held) << "the child could not take its holds";
  return holder;
}

// Each place the manager holds something in, with the lock file a killed
// holder leaves there; the lock files of a live holder stay, and stay held.
TEST_F(LeftoversTest, LockFilesOfKilledHoldersGoAndThoseOfLiveOnesStay) {
  const fs::path plugins = home() / "Library/Audio/Plug-Ins";
  for (const fs::path& folder : {data_dir() / "previous", cache(), plugins / "VST3", plugins / "Components",
                                 places().history_file.parent_path()})
    fs::create_directories(folder);
  const std::vector<fs::path> killed = {data_dir() / "installed.json", data_dir() / "config.json",
                                        data_dir() / "previous/delay", cache() / "delay",
                                        plugins / "VST3/Delay.vst3",   plugins / "Components/Delay.component",
                                        places().history_file};
  const std::vector<fs::path> live = {data_dir() / "installed.json.x", cache() / "reverb",
                                      plugins / "VST3/Reverb.vst3"};
  const pid_t dead = holding(killed, true);
  ::waitpid(dead, nullptr, 0);
  const pid_t running = holding(live, false);
  // Named like lock files, but not files, or not named quite so: these stay.
  const std::vector<std::string> not_lock_files = {"x.ta-lock", "..ta-lock", ".x.ta-lock.bak", ".x.ta-lockx"};
  for (const std::string& name : not_lock_files) write_file(data_dir() / name, "x");
  fs::create_directories(data_dir() / ".folder.ta-lock");
  fs::create_symlink("x.ta-lock", data_dir() / ".link.ta-lock");
  const auto lock_file = [](const fs::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".ta-lock");
  };
  for (const fs::path& path : killed) ASSERT_TRUE(fs::exists(lock_file(path))) << path;

  remove_leftover_temporaries(places());

  for (const fs::path& path : killed) EXPECT_FALSE(fs::exists(lock_file(path))) << path;
  for (const fs::path& path : live) {
    EXPECT_TRUE(fs::exists(lock_file(path))) << path;
    auto held = PathLock::try_acquire(path);
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_FALSE(held.value()) << path << " is still held by its holder";
  }
  for (const std::string& name : not_lock_files) EXPECT_TRUE(fs::exists(data_dir() / name)) << name;
  EXPECT_TRUE(fs::is_directory(data_dir() / ".folder.ta-lock"));
  EXPECT_TRUE(fs::is_symlink(data_dir() / ".link.ta-lock"));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

// A kill during an uninstall (or a placement) leaves the bundle's hidden
// staging copy in the plug-in folder; it goes unless a placement of that name
// runs now. Nothing not named exactly so, and no link, is touched.
TEST_F(LeftoversTest, StagingCopiesOfKilledPlacementsGoAndNothingElseInThePluginFolder) {
  const fs::path vst3 = home() / "Library/Audio/Plug-Ins/VST3";
  write_file(vst3 / ".Delay.vst3.ta-install-tmp/Contents/MacOS/Delay", "half removed");
  write_file(vst3 / ".Reverb.vst3.ta-install-tmp/Contents/MacOS/Reverb", "being placed");
  const std::vector<std::string> not_staging = {"Plain.vst3.ta-install-tmp", ".ta-install-tmp",
                                                ".Delay.vst3.ta-install-tmp.bak", "Delay.vst3"};
  for (const std::string& name : not_staging) fs::create_directories(vst3 / name);
  write_file(vst3 / ".File.vst3.ta-install-tmp", "a file, not a bundle");
  write_file(tmp() / "elsewhere/keep", "the user's");
  fs::create_symlink(tmp() / "elsewhere", vst3 / ".Link.vst3.ta-install-tmp");
  auto placing = PathLock::acquire(vst3 / "Reverb.vst3");
  ASSERT_TRUE(placing) << placing.error().message;

  remove_leftover_temporaries(places());

  EXPECT_FALSE(fs::exists(vst3 / ".Delay.vst3.ta-install-tmp"));
  EXPECT_TRUE(fs::exists(vst3 / ".Reverb.vst3.ta-install-tmp/Contents/MacOS/Reverb"));
  for (const std::string& name : not_staging) EXPECT_TRUE(fs::is_directory(vst3 / name)) << name;
  EXPECT_TRUE(fs::is_regular_file(vst3 / ".File.vst3.ta-install-tmp"));
  EXPECT_TRUE(fs::is_symlink(vst3 / ".Link.vst3.ta-install-tmp"));
  EXPECT_TRUE(fs::exists(tmp() / "elsewhere/keep"));
}

// The history's trim writes its file whole through a temporary beside it.
TEST_F(LeftoversTest, TheHistorysTemporaryOfAKilledTrimGoes) {
  write_file(places().history_file, "");
  killed_while_writing(places().history_file);
  ASSERT_EQ(tree(places().history_file.parent_path()).size(), 2u);
  remove_leftover_temporaries(places());
  EXPECT_EQ(tree(places().history_file.parent_path()).size(), 1u);
}

}  // namespace
}  // namespace ta::plugins
