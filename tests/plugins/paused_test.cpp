/*
 * Checks how a paused download is kept, listed, discarded and aged out. keep() writes the two
 * files of a pause into a plug-in's cache folder, the partial package and its partial.json record,
 * and the functions under test then work on that folder. A PathLock on the folder plays the part
 * of a running installation, which hides the package from the list and blocks its discard. Other
 * tests damage or age the files by hand.
 */
#include "plugins/paused.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/path_lock.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::names_in;
using ::testing::StartsWith;
using testing::write_file;

class PausedTest : public testing::IsolatedTest {
 protected:
  fs::path cache(const std::string& slug) const { return tmp() / "tarnvale-manager/downloads" / slug; }
  // A partial package of `bytes` bytes as a pause leaves it.
  void keep(const std::string& slug, std::size_t bytes) {
    write_file(partial_package_path(cache(slug), slug + ".zip"), std::string(bytes, 'p'));
    // The record says 5000 bytes in total whatever `bytes` is, and its digest of 64 times 'a' has
    // the shape kept_partial demands.
    ASSERT_TRUE(record_partial(cache(slug), {slug, slug + ".zip", std::string(64, 'a'), 5000, "\"v1\""}));
  }
};

TEST_F(PausedTest, ListsKeptPackagesButNotOnesBeingDownloaded) {
  keep("delay", 1200);
  keep("verb", 10);
  // No record is written here: a finished package alone must not count as paused.
  write_file(cache("other") / "other.zip", "a finished package, nothing kept");
  auto running = PathLock::acquire(cache("verb"));
  ASSERT_TRUE(running);

  const auto listed = paused_installs(places());
  ASSERT_EQ(listed.size(), 1u);
  const Json json = to_json(listed[0]);
  EXPECT_EQ(json["pluginSlug"], "delay");
  // Follows the size of the partial file, as the record written by keep() holds only the total.
  EXPECT_EQ(json["receivedBytes"], 1200);
  EXPECT_EQ(json["totalBytes"], 5000);
  EXPECT_TRUE(
      std::regex_match(json["pausedAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << json["pausedAt"];
}

TEST_F(PausedTest, DiscardRemovesTheKeptPackageUnlessItsInstallationRuns) {
  keep("delay", 100);
  {
    // The lock lasts until the end of this block, so the discard after it meets a free folder.
    auto running = PathLock::acquire(cache("delay"));
    ASSERT_TRUE(running);
    auto refused = discard_paused_install(places(), "delay");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "failed to discard paused install: an installation of this plug-in is running");
  }
  ASSERT_TRUE(discard_paused_install(places(), "delay"));
  EXPECT_TRUE(names_in(cache("delay")).empty());
  EXPECT_TRUE(discard_paused_install(places(), "delay")) << "nothing kept is no failure";
  // The slug becomes part of a path, so one that would climb out of its parent folder is refused.
  EXPECT_FALSE(discard_paused_install(places(), "../up"));
}

// partial.json is read back as a hand or another program may have left it:
// each field is checked, and a record out of shape is refused naming its
// file rather than trusted (its validator goes into a request header).
TEST_F(PausedTest, ARecordOutOfShapeIsRefusedNamingItsFile) {
  const std::string digest(64, 'a');
  const Json good = to_json(PartialRecord{"delay", "delay.zip", digest, 5000, "\"v1\""});
  // Changes one field of a good record, so a case built with it can fail for that field alone.
  const auto with = [&](const std::string& key, Json value) {
    Json record = good;
    record[key] = std::move(value);
    return record.dump();
  };
  struct Case {
    std::string text;
    std::string reason;
  };
  // Several values sit just past a rule: substr(1) leaves 63 digits, 'g' is no hexadecimal digit,
  // 18446744073709551615 is 2^64 - 1 and beyond a signed 64-bit integer, and the line break in a
  // validator would start a header of its own. Leading spaces are legal in JSON, so in the last
  // case the size alone is at fault.
  const Case cases[] = {
      {"{", "unexpected end of input"},
      {"[]", "`pluginSlug` is missing or not text"},
      {with("pluginSlug", 5), "`pluginSlug` is missing or not text"},
      {with("pluginSlug", "reverb"), "`pluginSlug` is not this folder's name \"delay\""},
      {with("filename", nullptr), "`filename` is missing or not text"},
      {with("filename", "../delay.zip"), "filename must be a single path component"},
      {with("expectedSha256", digest.substr(1)), "`expectedSha256` is not 64 hexadecimal digits"},
      {with("expectedSha256", std::string(64, 'g')), "`expectedSha256` is not 64 hexadecimal digits"},
      {with("totalBytes", -1), "`totalBytes` is not a whole number of bytes"},
      {with("totalBytes", 1.5), "`totalBytes` is not a whole number of bytes"},
      {with("totalBytes", "5000"), "`totalBytes` is not a whole number of bytes"},
      {with("totalBytes", 18446744073709551615u), "`totalBytes` is not a whole number of bytes"},
      {with("validator", 7), "`validator` is not"},
      {with("validator", "\"v1\"\r\nX-Planted: yes"), "`validator` is not"},
      {with("validator", std::string(2000, 'v')), "`validator` is not"},
      {R"({"pluginSlug":"delay","pluginSlug":"delay"})", "duplicate key `pluginSlug`"},
      {std::string(70000, ' ') + good.dump(), "larger than 65536 bytes"},
  };
  const fs::path file = cache("delay") / "partial.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 200));
    write_file(file, c.text);
    auto read = kept_partial(cache("delay"));
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().message, StartsWith("failed to read " + file.string() + ": "));
    EXPECT_THAT(read.error().message, HasSubstr(c.reason));
  }

  // What the manager writes reads back as it was; an absent record is none.
  write_file(file, with("validator", nullptr));
  auto read = kept_partial(cache("delay"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read.value(), (PartialRecord{"delay", "delay.zip", digest, 5000, std::nullopt}));
  fs::remove(file);
  // Reading succeeds and holds no record, which a caller can tell apart from the failures above.
  EXPECT_EQ(kept_partial(cache("delay")).value(), std::nullopt);

  // The link's target gets a good record on the next line, so the link itself is the only thing
  // left to refuse.
  fs::create_symlink(cache("delay") / "elsewhere.json", file);
  write_file(cache("delay") / "elsewhere.json", good.dump());
  auto linked = kept_partial(cache("delay"));
  ASSERT_FALSE(linked) << "a link is not followed";
  EXPECT_THAT(linked.error().message, StartsWith("failed to read " + file.string() + ": "));
}

// A record that cannot be read lists nothing, and clearing removes it with
// whatever bytes lie beside it.
TEST_F(PausedTest, AnUnusableRecordIsNotListedAndIsClearedWithItsBytes) {
  keep("delay", 100);
  write_file(cache("delay") / "partial.json", "{");
  EXPECT_TRUE(paused_installs(places()).empty());
  ASSERT_TRUE(discard_paused_install(places(), "delay"));
  EXPECT_TRUE(names_in(cache("delay")).empty());
}

TEST_F(PausedTest, OnlyPackagesLastWrittenLongAgoAreRemovedAsStale) {
  keep("old", 10);
  keep("fresh", 10);
  // Only the package's time is set back, and only after keep() has written it. The partial.json
  // beside it stays new, so the package's age decides: 31 days is past the limit of 30.
  fs::last_write_time(partial_package_path(cache("old"), "old.zip"),
                      fs::file_time_type::clock::now() - std::chrono::days(31));
  remove_partials_older_than(places(), std::chrono::days(30));
  EXPECT_TRUE(names_in(cache("old")).empty());
  EXPECT_EQ(names_in(cache("fresh")), (std::vector<std::string>{"fresh.zip.partial", "partial.json"}));
}

}  // namespace
}  // namespace ta::plugins
