/*
 * Exercises the settings record from the stored text up to the folders it yields. save_config
 * replaces the folder keys as a whole, update_settings changes the record it has just read,
 * load_config gives back the record, and plugin_folders puts the default folder where none is
 * chosen. The tests share the rule that unusable content reads as no choice, while a missing home
 * or a failed write is reported as an error. Most compare the file's exact bytes as well as the
 * values read back, all inside the fixture's own home and temporary folders.
 */
#include "plugins/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "plugins/cache_folder.hpp"
#include "plugins/manifest.hpp"
#include "support/child_process.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {

namespace fs = std::filesystem;
using ta::testing::read_file;
using ta::testing::write_file;

// The paths are spelled out here instead of being asked of the code under test, so a changed
// location or file name fails the tests.
class Settings : public ta::testing::IsolatedTest {
 protected:
  fs::path data_dir() const { return home() / "Library/Application Support/TarnvaleAudio/Manager"; }
  fs::path config_file() const { return data_dir() / "config.json"; }
  std::string default_vst3() const { return (home() / "Library/Audio/Plug-Ins/VST3").string(); }
  std::string default_au() const { return (home() / "Library/Audio/Plug-Ins/Components").string(); }
};

TEST_F(Settings, ReportsTheFoldersTheStoredFileNames) {
  struct Case {
    const char* name;
    std::optional<std::string> file;      // nothing: no config.json
    std::optional<std::string> vst3, au;  // nothing: the default folder
  };
  // A record is taken whole or not at all: in "number value" the 7 also discards the valid "/v"
  // beside it, and a repeated key yields neither "/v" nor "/w". A null or absent key affects only
  // its own folder, and an unknown key such as "theme" is ignored.
  const Case cases[] = {
      {"missing file", std::nullopt, std::nullopt, std::nullopt},
      {"both set", R"({"custom_vst3_path": "/v", "custom_au_path": "/a"})", "/v", "/a"},
      {"only one key", R"({"custom_vst3_path": "/Volumes/Plugins/VST3"})", "/Volumes/Plugins/VST3", std::nullopt},
      {"null", R"({"custom_vst3_path": null, "custom_au_path": "/a"})", std::nullopt, "/a"},
      {"extra key", R"({"theme": 1, "custom_au_path": "/a", "custom_vst3_path": ""})", "", "/a"},
      {"tilde kept, blanks kept", R"({"custom_vst3_path": "~/Plugins ", "custom_au_path": null})", "~/Plugins ",
       std::nullopt},
      {"trailing white space", "{\"custom_au_path\": \"/a\"}\n \t\r\n", std::nullopt, "/a"},
      {"not JSON", "custom_vst3_path=/v", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"duplicate key", R"({"custom_vst3_path": "/v", "custom_vst3_path": "/w"})", std::nullopt, std::nullopt},
      {"number value", R"({"custom_vst3_path": "/v", "custom_au_path": 7})", std::nullopt, std::nullopt},
      {"trailing text", R"({"custom_vst3_path": "/v"} x)", std::nullopt, std::nullopt},
      {"second record", R"({"custom_vst3_path": "/v"}{})", std::nullopt, std::nullopt},
      {"not an object", R"(["/v", "/a"])", std::nullopt, std::nullopt},
      {"cut short", R"({"custom_vst3_path": "/v")", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the previous row's config.json would still be there for "missing file". It also
    // means that in that row only plugin_folders can have created the data folder checked below.
    fs::remove_all(data_dir());
    if (c.file) write_file(config_file(), *c.file);

    auto paths = plugin_folders(places());
    ASSERT_TRUE(paths) << paths.error().message;
    EXPECT_EQ(paths.value().vst3, c.vst3.value_or(default_vst3()));
    EXPECT_EQ(paths.value().au, c.au.value_or(default_au()));
    EXPECT_TRUE(fs::is_directory(data_dir()));
    if (c.file) {
      EXPECT_EQ(read_file(config_file()), *c.file) << "reading must not change the file";
    }
  }
  EXPECT_FALSE(fs::exists(default_vst3())) << "reporting creates no plug-in folder";
}

// Read at every start and by every run of the command-line program: a pipe
// or an endless device put there must not hold either up.
TEST_F(Settings, ASettingsFileThatIsNotARegularFileReadsAsNone) {
  fs::create_directories(data_dir());
  // Opening a pipe for reading blocks until a writer comes, so a plain open of the settings file
  // would hang here.
  ASSERT_EQ(::mkfifo(config_file().c_str(), 0600), 0);
  auto folders = plugin_folders(places());
  ASSERT_TRUE(folders) << folders.error().message;
  EXPECT_EQ(folders.value().vst3.string(), default_vst3());
  ASSERT_TRUE(update_settings(places(), [](ManagerConfig& config) { config.custom_au_path = "/a"; }));
  // Since a pipe reads as no settings, getting "/a" back shows that the update put a regular file
  // in its place.
  EXPECT_EQ(load_config(places()).custom_au_path, "/a");
}

TEST_F(Settings, SaveWritesExactlyThisTextAndReplacesTheWholeRecord) {
  ASSERT_TRUE(save_config(places(), {"/Plugins/~ ", std::nullopt}));
  EXPECT_EQ(read_file(config_file()), "{\n  \"custom_vst3_path\": \"/Plugins/~ \",\n  \"custom_au_path\": null\n}");
  EXPECT_EQ(load_config(places()), (ManagerConfig{"/Plugins/~ ", std::nullopt}));

  // The VST3 folder saved above must turn to null, not survive by merging. Quotes and backslashes
  // are escaped, while the two UTF-8 bytes of the accented letter are written as they are.
  ASSERT_TRUE(save_config(places(), {std::nullopt, "/Au \"quoted\"\\ \xC3\xA9"}));
  EXPECT_EQ(read_file(config_file()),
            "{\n  \"custom_vst3_path\": null,\n  \"custom_au_path\": \"/Au \\\"quoted\\\"\\\\ \xC3\xA9\"\n}");
  EXPECT_EQ(load_config(places()), (ManagerConfig{std::nullopt, "/Au \"quoted\"\\ \xC3\xA9"}));

  ASSERT_TRUE(save_config(places(), {std::nullopt, std::nullopt}));
  EXPECT_EQ(read_file(config_file()), "{\n  \"custom_vst3_path\": null,\n  \"custom_au_path\": null\n}");
  auto paths = plugin_folders(places());
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths.value().vst3, default_vst3());
  EXPECT_EQ(paths.value().au, default_au());
}

TEST_F(Settings, TheKeepSettingIsAThirdKeyWrittenOnlyOnceChosenAndKeptBySavingFolders) {
  // With no file at all the previous version is kept; only a stored false turns that off.
  EXPECT_TRUE(load_config(places()).keeps_previous_version());
  ASSERT_TRUE(save_config(places(), {std::nullopt, std::nullopt, false}));
  EXPECT_EQ(read_file(config_file()),
            "{\n  \"custom_vst3_path\": null,\n  \"custom_au_path\": null,\n  \"keep_previous_version\": false\n}");
  EXPECT_FALSE(load_config(places()).keeps_previous_version());

  // A value of another type counts as not chosen; the folders still read.
  write_file(config_file(), R"({"custom_vst3_path": "/V", "keep_previous_version": "no"})");
  EXPECT_EQ(load_config(places()), (ManagerConfig{"/V", std::nullopt, std::nullopt}));
}

// A relative folder would be taken below whatever folder the manager was
// started in; "~" is not expanded.
TEST_F(Settings, RelativeFoldersAreRefusedAndNothingIsWritten) {
  // A valid record comes first, so that a refused save has something it could damage; it is
  // compared after all the refusals.
  ASSERT_TRUE(save_config(places(), {"/old/vst3", "/old/au"}));
  const std::string stored = read_file(config_file());
  for (const std::string folder : {"~/Plugins", "~", "Plugins/VST3", "./VST3", "", " /VST3"}) {
    SCOPED_TRACE(folder);
    // The AU folder is valid here, yet it must not be stored either: one bad folder refuses the
    // whole save.
    auto vst3 = save_config(places(), {folder, "/au"});
    ASSERT_FALSE(vst3);
    EXPECT_EQ(vst3.error().message, "custom VST3 folder must be an absolute path (starting with \"/\"): " + folder);
    auto au = save_config(places(), {std::nullopt, folder});
    ASSERT_FALSE(au);
    EXPECT_EQ(au.error().message, "custom AU folder must be an absolute path (starting with \"/\"): " + folder);
  }
  EXPECT_EQ(read_file(config_file()), stored);
}

// The window and the command-line program change settings at the same time,
// each its own key: every change of each is kept. Each counts up in its
// folder, so a change made from a stale read shows as a lost count.
TEST_F(Settings, ChangesMadeAtTheSameMomentAreAllKept) {
  constexpr int rounds = 100;
  // Builds the body of one child process for the key given. A child can hand back only text, so it
  // returns the first error message, or "done" after all rounds.
  const auto count_in = [this](std::optional<std::string> ManagerConfig::*key) {
    return [this, key] {
      for (int round = 0; round < rounds; ++round) {
        // The count is taken from the record passed in, so it is as fresh as that read: "/7"
        // becomes "/8", and an unset key becomes "/1". Were the read and the write not one step, a
        // child holding {"/5", "/3"} could save {"/6", "/3"} after the other had written "/4", and
        // the second key would end below "/100".
        auto changed = update_settings(places(), [key](ManagerConfig& config) {
          const int count = config.*key ? std::stoi((config.*key)->substr(1)) : 0;
          config.*key = "/" + std::to_string(count + 1);
        });
        if (!changed) return changed.error().message;
      }
      return std::string("done");
    };
  };
  EXPECT_EQ(ta::testing::texts_from_children_at_once(
                {count_in(&ManagerConfig::custom_vst3_path), count_in(&ManagerConfig::custom_au_path)}),
            (std::vector<std::string>{"done", "done"}));
  const std::string all = "/" + std::to_string(rounds);
  const ManagerConfig stored = load_config(places());
  EXPECT_EQ(stored.custom_vst3_path, all);
  EXPECT_EQ(stored.custom_au_path, all);
  EXPECT_EQ(ta::testing::tree(data_dir()), std::vector<std::string>{"config.json"}) << "no lock file stays";
}

TEST_F(Settings, CreatedWithModesReducedByTheUmask) {
  // The mask belongs to the whole process, so it is put back before the first assertion can leave
  // the test. With 027, a folder asked for with 0777 gets 0750 and a file asked for with 0666 gets
  // 0640.
  const mode_t old_mask = ::umask(027);
  auto saved = save_config(places(), {"/v", "/a"});
  ::umask(old_mask);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(fs::status(data_dir()).permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(home() / "Library").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(config_file()).permissions(), fs::perms(0640));
}

// What a test or a front end hands the domain is where it writes, whatever
// HOME and TMPDIR name: two sets of places never share a file.
TEST_F(Settings, EachPlacesKeepTheirOwnFiles) {
  // This set lies below the fixture's tmp(), so a stray file in either of the fixture's own
  // folders shows up in the checks of home() and tmp().
  const Places elsewhere = Places::below(tmp() / "elsewhere" / "home", tmp() / "elsewhere" / "tmp");
  fs::create_directories(tmp() / "elsewhere" / "tmp");
  ASSERT_TRUE(save_config(elsewhere, {"/v", "/a"}));
  ASSERT_TRUE(record_install(elsewhere, {"delay", "1.0", "2024-05-01T10:00:00Z", {}, "", false}));
  const ta::net::StopSignal never;
  // The cache folder is a temporary, let go as soon as the assertion has been evaluated.
  ASSERT_TRUE(CacheFolder::of_plugin(elsewhere, "delay", never));
  EXPECT_TRUE(fs::is_empty(home()));
  EXPECT_EQ(ta::testing::names_in(tmp()), std::vector<std::string>{"elsewhere"});
  EXPECT_TRUE(fs::exists(tmp() / "elsewhere" / "home" / "Library"));
  EXPECT_EQ(load_config(elsewhere).custom_vst3_path, "/v");
  EXPECT_EQ(load_config(places()), ManagerConfig{});
  EXPECT_EQ(load_manifest(elsewhere).value().size(), 1u);
  EXPECT_TRUE(load_manifest(places()).value().empty());
}

TEST_F(Settings, WithoutHomeNothingIsWritten) {
  {
    const Places homeless = Places::below(std::nullopt, tmp());
    // Loading has no way to report an error and gives the default record; the calls that must name
    // or create a folder fail instead.
    EXPECT_EQ(load_config(homeless), ManagerConfig{});
    auto paths = plugin_folders(homeless);
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().message, "HOME is not set");
    auto saved = save_config(homeless, {"/v", "/a"});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "HOME is not set");
    auto folder = manager_data_dir(homeless);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "HOME is not set");
  }
  EXPECT_TRUE(fs::is_empty(home()));
  EXPECT_FALSE(fs::exists("Library")) << "nothing relative to the working folder either";
}

TEST_F(Settings, DataFolderThatCannotBeCreated) {
  // A regular file named Library makes creating anything below it fail with ENOTDIR, which is
  // error 20 on Linux and macOS. Unlike the case without a home, the default folders can still be
  // named, so plugin_folders succeeds although the save did not.
  write_file(home() / "Library", "a file where a folder belongs");
  auto saved = save_config(places(), {"/v", std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "failed to create manager data directory: Not a directory (os error 20)");
  EXPECT_EQ(load_config(places()), ManagerConfig{});
  auto paths = plugin_folders(places());
  ASSERT_TRUE(paths) << "an unusable settings file means no custom folder";
  EXPECT_EQ(paths.value().vst3, default_vst3());
}

}  // namespace
}  // namespace ta::plugins
