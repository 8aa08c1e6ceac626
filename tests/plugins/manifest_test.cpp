/*
 * Checks the list of installed plug-ins, which is kept as one JSON file under the user's home.
 * save_manifest writes the whole list, load_manifest reads it back, and record_install reads,
 * changes and rewrites it in one call, so a file that cannot be read makes that call fail too. The
 * tests look at both sides: the bytes on disk, which pin the format, and the records or error
 * messages that come back.
 */
#include "plugins/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {

namespace fs = std::filesystem;
using ta::testing::read_file;
using ta::testing::write_file;

// The values go in by position, in the order of the struct's fields, ending with beta_only. All
// but slug and version are fixed, so two calls with the same arguments give equal records.
InstalledPluginRecord record(std::string slug, std::string version = "1.0.0") {
  return {std::move(slug),        std::move(version),
          "2024-05-01T10:00:00Z", {"/p/VST3/A.vst3", "/p/Components/A.component"},
          "/tmp/a.zip",           false};
}

// Keeps the order and the version of the records, so a test can tell which of two records with the
// same slug was changed.
std::vector<std::string> slugs_and_versions(const std::vector<InstalledPluginRecord>& records) {
  std::vector<std::string> result;
  for (const auto& r : records) result.push_back(r.plugin_slug + "@" + r.version);
  return result;
}

class Manifest : public ta::testing::IsolatedTest {
 protected:
  fs::path manifest_file() const { return home() / "Library/Application Support/TarnvaleAudio/Manager/installed.json"; }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // load the test goes on with an empty list.
  std::vector<InstalledPluginRecord> read_ok() {
    auto records = load_manifest(places());
    EXPECT_TRUE(records) << records.error().message;
    return records ? records.value() : std::vector<InstalledPluginRecord>{};
  }
};

TEST_F(Manifest, MissingOrBlankFileIsEmpty) {
  auto listed = load_manifest(places());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(to_json(listed.value()).dump(), "[]");
  // Reading creates the folder but not the file, so a missing manifest stays missing until
  // something is saved.
  EXPECT_TRUE(fs::is_directory(manifest_file().parent_path()));
  EXPECT_FALSE(fs::exists(manifest_file()));

  // Blank text is not valid JSON, so it has to be recognised before parsing or it would be
  // reported as a syntax error.
  write_file(manifest_file(), " \n\t\r\n\xC2\xA0\xE3\x80\x80 ");  // Unicode blanks count too
  EXPECT_TRUE(read_ok().empty());
}

TEST_F(Manifest, WritesTheIndentedFormWithAllKeysInOrder) {
  auto beta = record("beta-synth-beta", "2.0.0b1");
  // An empty path list is written as [] on one line, while a filled one takes a line for each
  // path.
  beta.install_paths = {};
  beta.beta_only = true;
  ASSERT_TRUE(save_manifest(places(), {record("warm-comp"), beta}));
  EXPECT_EQ(read_file(manifest_file()),
            "[\n"
            "  {\n"
            "    \"plugin_slug\": \"warm-comp\",\n"
            "    \"version\": \"1.0.0\",\n"
            "    \"installed_at\": \"2024-05-01T10:00:00Z\",\n"
            "    \"install_paths\": [\n"
            "      \"/p/VST3/A.vst3\",\n"
            "      \"/p/Components/A.component\"\n"
            "    ],\n"
            "    \"package_path\": \"/tmp/a.zip\",\n"
            "    \"beta_only\": false\n"
            "  },\n"
            "  {\n"
            "    \"plugin_slug\": \"beta-synth-beta\",\n"
            "    \"version\": \"2.0.0b1\",\n"
            "    \"installed_at\": \"2024-05-01T10:00:00Z\",\n"
            "    \"install_paths\": [],\n"
            "    \"package_path\": \"/tmp/a.zip\",\n"
            "    \"beta_only\": true\n"
            "  }\n"
            "]");
  EXPECT_EQ(read_ok(), (std::vector{record("warm-comp"), beta}));

  ASSERT_TRUE(save_manifest(places(), {}));
  EXPECT_EQ(read_file(manifest_file()), "[]");
}

TEST_F(Manifest, MissingBetaFlagReadsFalseAndExtraKeysAreDroppedOnTheNextWrite) {
  write_file(manifest_file(), R"([{"extra": {"nested": [1]}, "plugin_slug": "a", "version": "1", "installed_at": "t",
    "install_paths": ["/x"], "package_path": "/p.zip"}])");
  auto records = read_ok();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].beta_only);

  // Adding b rewrites the whole file from the parsed records, and that is what drops the unknown
  // key from the record of a.
  ASSERT_TRUE(record_install(places(), record("b")));
  const std::string text = read_file(manifest_file());
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // The comma after the brace shows that a is still followed by another record, and that its
  // absent flag is now written out as false.
  EXPECT_NE(text.find("\"package_path\": \"/p.zip\",\n    \"beta_only\": false\n  },"), std::string::npos) << text;
}

TEST_F(Manifest, AnyBadRecordMakesEveryReadFailWithThePlace) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const std::string lead = "failed to parse installed manifest: ";
  const Case cases[] = {
      {"missing version",
       "[\n  {\n    \"plugin_slug\": \"a\",\n    \"installed_at\": \"t\",\n    \"install_paths\": [],\n"
       "    \"package_path\": \"/p\"\n  }\n]",
       lead + "missing field `version` at line 7, column 3"},
      {"duplicate key",
       R"([{"plugin_slug": "a", "version": "1", "version": "2", "installed_at": "t", "install_paths": [], "package_path": "p"}])",
       lead + "duplicate key `version` at line 1, column 47"},
      {"mistyped beta flag",
       R"([{"plugin_slug": "a", "version": "1", "installed_at": "t", "install_paths": [], "package_path": "p", "beta_only": "yes"}])",
       lead + "field `beta_only` must be true or false at line 1, column 120"},
      {"paths not all text",
       R"([{"plugin_slug": "a", "version": "1", "installed_at": "t", "install_paths": ["/x", 3], "package_path": "p"}])",
       lead + "field `install_paths` must be a list of strings at line 1, column 107"},
      {"not a list", R"({"plugin_slug": "a"})", lead + "expected a list of records at line 1, column 1"},
      {"record not an object", R"([["a"]])", lead + "expected a record object at line 1, column 2"},
      {"cut short", "[{\"plugin_slug\": \"a\"",
       lead + "parse error at line 1, column 21: syntax error while parsing object - unexpected end of input; "
              "expected '}'"},
      {"trailing text", "[] []",
       lead + "parse error at line 1, column 4: syntax error while parsing value - "
              "unexpected '['; expected end of input"},
      {"not UTF-8", "[\"\xFF\"]", "failed to read installed manifest: the file is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(manifest_file(), c.text);
    auto listed = load_manifest(places());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, c.error);
    auto upserted = record_install(places(), record("a"));
    ASSERT_FALSE(upserted);
    EXPECT_EQ(upserted.error().message, c.error);
    // If a failed read were treated as an empty list, the upsert would overwrite the file and lose
    // the records still in it.
    EXPECT_EQ(read_file(manifest_file()), c.text) << "a failed upsert changes nothing";
  }
}

TEST_F(Manifest, UnreadableFile) {
  // A folder stands where the file should be, so the path exists but cannot be read as a manifest.
  fs::create_directories(manifest_file());
  auto listed = load_manifest(places());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "failed to read installed manifest: not a regular file");
}

// A pipe there would hold up the window's start and every run of the program.
TEST_F(Manifest, AFileThatIsNotARegularFileIsUnreadable) {
  fs::create_directories(manifest_file().parent_path());
  // Opening a pipe for reading normally waits for a writer, and none comes here, so a plain open
  // would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(manifest_file().c_str(), 0600), 0);
  auto listed = load_manifest(places());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "failed to read installed manifest: not a regular file");
}

TEST_F(Manifest, UpsertAppendsOrReplacesTheFirstRecordOfTheSlugInPlace) {
  // save_manifest keeps two records of one slug as given; it does not merge them.
  ASSERT_TRUE(save_manifest(places(), {record("dup", "1"), record("other"), record("dup", "2")}));

  ASSERT_TRUE(record_install(places(), record("new")));
  EXPECT_EQ(slugs_and_versions(read_ok()), (std::vector<std::string>{"dup@1", "other@1.0.0", "dup@2", "new@1.0.0"}));

  ASSERT_TRUE(record_install(places(), record("dup", "3")));
  ASSERT_TRUE(record_install(places(), record("new", "1.1")));
  EXPECT_EQ(slugs_and_versions(read_ok()), (std::vector<std::string>{"dup@3", "other@1.0.0", "dup@2", "new@1.1"}));

  // The slug is matched byte for byte.
  for (const char* slug : {"Dup", "dup-beta", " dup"}) ASSERT_TRUE(record_install(places(), record(slug, "9")));
  EXPECT_EQ(slugs_and_versions(read_ok()),
            (std::vector<std::string>{"dup@3", "other@1.0.0", "dup@2", "new@1.1", "Dup@9", "dup-beta@9", " dup@9"}));
}

// The window and the command-line program record installs at the same time.
TEST_F(Manifest, InstallsRecordedAtTheSameMomentAreAllKept) {
  constexpr int per_writer = 40;
  // The prefixes keep the slugs of the two threads apart, so no record replaces another and the
  // list must end with 2 * 40 = 80. If reading and writing were not held together, one thread
  // could save a list read before the other's addition, and the count would fall short.
  const auto writer = [this](const std::string& prefix) {
    for (int i = 0; i < per_writer; ++i) EXPECT_TRUE(record_install(places(), record(prefix + std::to_string(i))));
  };
  std::thread window(writer, "window-"), program(writer, "program-");
  window.join();
  program.join();
  EXPECT_EQ(read_ok().size(), 2u * per_writer);
}

TEST_F(Manifest, WithoutHomeNothingIsWritten) {
  {
    // These places have a temporary folder but no home, so the failure comes from the missing home
    // alone.
    const Places homeless = Places::below(std::nullopt, tmp());
    auto listed = load_manifest(homeless);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, "HOME is not set");
    auto upserted = record_install(homeless, record("a"));
    ASSERT_FALSE(upserted);
    EXPECT_EQ(upserted.error().message, "HOME is not set");
    auto written = save_manifest(homeless, {record("a")});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "HOME is not set");
  }
  // The fixture's own home exists throughout. That it stays empty shows that none of the three
  // calls fell back on it.
  EXPECT_TRUE(fs::is_empty(home()));
}

}  // namespace
}  // namespace ta::plugins
