/*
 * Checks that the receipt kept for an installed plug-in tells the truth about what was placed, and
 * that a receipt changed on disk is refused with a reason. Each test first installs "delay" 1.0
 * through the shared fixture, so the receipt it works on is one a real installation wrote to
 * receipts/delay.json. The tests then read it back through read_receipt, which has three outcomes:
 * a receipt, success with no value when the plug-in has none, and an error when the file is
 * damaged.
 */
#include "plugins/receipts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/sha256.hpp"
#include "support/installed_plugin.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Adds nothing to the shared fixture; TEST_F takes the suite's name from the class, so this one
// sets these tests apart.
class ReceiptTest : public testing::InstalledPluginTest {};

TEST_F(ReceiptTest, AnInstallWritesWhatItPlacedAsAFreshWalkFindsIt) {
  auto installed = install("1.0", release("1.0"));
  ASSERT_TRUE(installed.ok()) << installed.error().message;

  auto receipt = read_receipt(places(), "delay");
  ASSERT_TRUE(receipt.ok()) << receipt.error().message;
  // A plug-in without a receipt also reads as ok, so this must hold before the value is
  // dereferenced.
  ASSERT_TRUE(receipt.value().has_value());
  EXPECT_EQ(receipt.value()->version, "1.0");
  EXPECT_EQ(receipt.value()->package_filename, "delay-1.0.zip");
  EXPECT_EQ(receipt.value()->package_sha256, hex_sha256(testing::read_file(cache() / "delay-1.0.zip")));
  ASSERT_EQ(receipt.value()->bundles.size(), 2u);
  EXPECT_EQ(receipt.value()->bundles[0].path, installed.value().installed_paths[0]);
  EXPECT_EQ(receipt.value()->bundles[1].path, installed.value().installed_paths[1]);

  for (const BundleReceipt& bundle : receipt.value()->bundles) {
    auto walked = walk_bundle(bundle.path);
    ASSERT_TRUE(walked.ok());
    // Entries are compared by index below, so both lists need the same length as well as the same
    // order; a file missing from either one stops the test here.
    ASSERT_EQ(bundle.entries.size(), walked.value().size());
    for (std::size_t i = 0; i < bundle.entries.size(); ++i) {
      const ReceiptEntry& recorded = bundle.entries[i];
      const ReceiptEntry& found = walked.value()[i];
      // The walk gives no digests, so the recorded entry is rebuilt without its own before the two
      // are compared.
      EXPECT_EQ(to_json(ReceiptEntry{recorded.path, recorded.type, recorded.size, recorded.mode}), to_json(found));
      // The digests came from the unpacking; they are those of the placed files.
      const std::string expected =
          recorded.type == "file" ? file_sha256(fs::path(bundle.path) / recorded.path).value() : "";
      // Folders and links have no content to hash: their digest must be empty.
      EXPECT_EQ(recorded.sha256, expected) << recorded.path;
    }
  }
  std::vector<std::string> vst3_paths;
  for (const ReceiptEntry& entry : receipt.value()->bundles[0].entries) vst3_paths.push_back(entry.path);
  // The empty path is the bundle folder itself, and each folder comes before what it holds: three
  // folders and two files here.
  EXPECT_THAT(vst3_paths, ElementsAre("", "Contents", "Contents/Info.plist", "Contents/MacOS", "Contents/MacOS/Delay"));

  // Nothing vouched for the package: the file holds the members it always held.
  const Json written = Json::parse(testing::read_file(data() / "receipts/delay.json"));
  std::vector<std::string> members;
  for (const auto& [key, value] : written.items()) members.push_back(key);
  // The order counts too: Json keeps members as the file has them, where a sorted object would put
  // "bundles" first.
  EXPECT_THAT(members,
              ElementsAre("pluginSlug", "version", "installedAt", "packageFilename", "packageSha256", "bundles"));
}

TEST_F(ReceiptTest, TheStatementThatVouchedForThePackageIsWrittenLastAndReadBack) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  // Starting from the installation's own receipt leaves the statement as the one difference.
  Receipt receipt = *read_receipt(places(), "delay").value();
  // The signature has 86 + 2 = 88 characters, exactly the longest that a read accepts.
  receipt.release = trust::SignedStatement{"eyJraW5kIjoicGx1Z2luIn0=", std::string(86, 'A') + "=="};
  ASSERT_TRUE(write_receipt(places(), receipt));
  const Json written = Json::parse(testing::read_file(data() / "receipts/delay.json"));
  EXPECT_EQ(std::prev(written.end()).key(), "release");
  EXPECT_EQ(written["release"], to_json(*receipt.release));
  auto read_back = read_receipt(places(), "delay");
  ASSERT_TRUE(read_back) << read_back.error().message;
  EXPECT_EQ(to_json(*read_back.value()), to_json(receipt));
}

// The receipt may change only once an installation succeeds; otherwise it would name 2.0 while the
// bundles of 1.0 are in place.
TEST_F(ReceiptTest, AFailedInstallLeavesTheReceiptOfTheInstalledVersion) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  PackageDownload tampered = server.offer("delay-2.0.zip", testing::make_zip(release("2.0")));
  tampered.version = "2.0";
  // Set by hand, so that the digest expected differs from that of the package the server offers.
  tampered.expected_sha256 = std::string(64, '0');
  ASSERT_FALSE(install_package(places(), tampered, progress).ok());
  EXPECT_EQ(read_receipt(places(), "delay").value()->version, "1.0");
}

TEST_F(ReceiptTest, ADamagedReceiptIsAnErrorNamingThePlugin) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  // Valid JSON with the right slug, so it is the absent members that make it damaged, not its
  // syntax.
  testing::write_file(data() / "receipts/delay.json", R"({"pluginSlug": "delay"})");
  auto receipt = read_receipt(places(), "delay");
  ASSERT_FALSE(receipt.ok());
  EXPECT_THAT(receipt.error().message, ::testing::StartsWith("failed to read receipt of 'delay': "));
  // A plug-in never installed is no error: the read succeeds and holds no receipt.
  EXPECT_FALSE(read_receipt(places(), "reverb").value().has_value());
}

// Each member of a receipt read back is checked, and the error says which and
// names the file.
TEST_F(ReceiptTest, EachMemberOfAReceiptIsChecked) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  const fs::path file = data() / "receipts/delay.json";
  const Json written = Json::parse(testing::read_file(file));
  const std::string bundle = (vst3() / "Delay.vst3").string();
  // Each case pairs one edit of a sound receipt with the exact reason expected. In the VST3
  // bundle, entries[1] is the folder "Contents" and entries[2] the file "Contents/Info.plist".
  // Mode 010000 is octal, one above 07777, the highest value permission bits can have.
  const std::pair<std::function<void(Json&)>, std::string> cases[] = {
      {[](Json& r) { r["pluginSlug"] = "reverb"; }, "pluginSlug is \"reverb\", not \"delay\""},
      {[](Json& r) { r["version"] = 1; }, "version is missing or not text or null"},
      {[](Json& r) { r.erase("installedAt"); }, "installedAt is missing or not text"},
      {[](Json& r) { r["packageFilename"] = "../delay.zip"; },
       "packageFilename must be a single path component without \"/\", not \"../delay.zip\""},
      {[](Json& r) { r["packageSha256"] = std::string(63, 'a'); }, "packageSha256 is not a SHA-256 digest"},
      {[](Json& r) { r["bundles"] = "none"; }, "bundles is missing or not a list"},
      {[](Json& r) { r["bundles"][1]["path"] = "Delay.component"; }, "Delay.component: not a plain absolute path"},
      {[&](Json& r) { r["bundles"][0]["path"] = bundle + "/"; },
       bundle + "/: not a plug-in bundle (.vst3 or .component)"},
      {[](Json& r) { r["bundles"][0]["entries"][1]["path"] = "Contents/../../x"; },
       "bundles[0].entries[1].path is not a plain relative path: \"Contents/../../x\""},
      {[](Json& r) { r["bundles"][0]["entries"][1]["path"] = "/etc"; },
       "bundles[0].entries[1].path is not a plain relative path: \"/etc\""},
      {[](Json& r) { r["bundles"][0]["entries"][1]["type"] = "device"; },
       "bundles[0].entries[1].type is not one of folder, file, link, other: \"device\""},
      {[](Json& r) { r["bundles"][0]["entries"][2]["size"] = -1; },
       "bundles[0].entries[2].size is missing or not a whole number"},
      {[](Json& r) { r["bundles"][0]["entries"][2]["mode"] = 010000; },
       "bundles[0].entries[2].mode is not permission bits"},
      {[](Json& r) { r["bundles"][0]["entries"][2]["sha256"] = "x"; },
       "bundles[0].entries[2].sha256 is not a SHA-256 digest or empty"},
      {[](Json& r) { r["release"] = nullptr; }, "release is not an object"},
      {[](Json& r) {
         r["release"] = {{"statement", 1}, {"signature", "AA=="}};
       },
       "release.statement is missing or not text"},
      {[](Json& r) {
         // A receipt may lack "release" altogether, but one that has it needs both texts; null
         // does not count as lacking it.
         r["release"] = {{"statement", "AA=="}};
       },
       "release.signature is missing or not text"},
      {[](Json& r) {
         // Fails as base64 twice over: a space is outside the alphabet, and 10 characters are no
         // multiple of 4.
         r["release"] = {{"statement", "not base64"}, {"signature", "AA=="}};
       },
       "release.statement is not base64 of at most 21848 characters"},
      {[](Json& r) {
         r["release"] = {{"statement", ""}, {"signature", "AA=="}};
       },
       "release.statement is not base64 of at most 21848 characters"},
      {[](Json& r) {
         // 21852 is 21848 + 4, the next length that whole base64 groups can have, so only the
         // limit is broken.
         r["release"] = {{"statement", std::string(21852, 'A')}, {"signature", "AA=="}};
       },
       "release.statement is not base64 of at most 21848 characters"},
      {[](Json& r) {
         // Likewise one group over: 88 + 4 = 92.
         r["release"] = {{"statement", "AA=="}, {"signature", std::string(92, 'A')}};
       },
       "release.signature is not base64 of at most 88 characters"},
  };
  for (const auto& [damage, why] : cases) {
    SCOPED_TRACE(why);
    // A fresh copy for each case, so that no earlier damage is what the read reports.
    Json edited = written;
    damage(edited);
    testing::write_file(file, edited.dump());
    auto receipt = read_receipt(places(), "delay");
    ASSERT_FALSE(receipt.ok());
    // The whole message is compared, so a refusal for some other reason than the one the case is
    // about fails the test.
    EXPECT_EQ(receipt.error().message, "failed to read receipt of 'delay': " + file.string() + " is damaged: " + why);
  }
  // A member a newer version adds is no damage.
  Json newer = written;
  newer["signedBy"] = "someone";
  // Also replaces the last damaged receipt, which the loop leaves on disk.
  testing::write_file(file, newer.dump());
  EXPECT_TRUE(read_receipt(places(), "delay").ok());
}

}  // namespace
}  // namespace ta::plugins
