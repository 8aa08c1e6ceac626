#include "plugins/receipts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "support/installed_plugin.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

class ReceiptTest : public testing::InstalledPluginTest {};

TEST_F(ReceiptTest, AnInstallWritesWhatItPlacedAsAFreshWalkFindsIt) {
  auto installed = install("1.0", release("1.0"));
  ASSERT_TRUE(installed.ok()) << installed.error().message;

  auto receipt = read_receipt("delay");
  ASSERT_TRUE(receipt.ok()) << receipt.error().message;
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
    ASSERT_EQ(bundle.entries.size(), walked.value().size());
    for (std::size_t i = 0; i < bundle.entries.size(); ++i) {
      const ReceiptEntry& recorded = bundle.entries[i];
      const ReceiptEntry& found = walked.value()[i];
      EXPECT_EQ(to_json(ReceiptEntry{recorded.path, recorded.type, recorded.size, recorded.mode}), to_json(found));
      // The digests came from the unpacking; they are those of the placed files.
      const std::string expected =
          recorded.type == "file" ? file_sha256(fs::path(bundle.path) / recorded.path).value() : "";
      EXPECT_EQ(recorded.sha256, expected) << recorded.path;
    }
  }
  std::vector<std::string> vst3_paths;
  for (const ReceiptEntry& entry : receipt.value()->bundles[0].entries) vst3_paths.push_back(entry.path);
  EXPECT_THAT(vst3_paths, ElementsAre("", "Contents", "Contents/Info.plist", "Contents/MacOS", "Contents/MacOS/Delay"));
}

TEST_F(ReceiptTest, AFailedInstallLeavesTheReceiptOfTheInstalledVersion) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  PackageDownload tampered = server.offer("delay-2.0.zip", testing::make_zip(release("2.0")));
  tampered.version = "2.0";
  tampered.expected_sha256 = std::string(64, '0');
  ASSERT_FALSE(install_package(tampered, progress).ok());
  EXPECT_EQ(read_receipt("delay").value()->version, "1.0");
}

TEST_F(ReceiptTest, ADamagedReceiptIsAnErrorNamingThePlugin) {
  ASSERT_TRUE(install("1.0", release("1.0")).ok());
  testing::write_file(data() / "receipts/delay.json", R"({"pluginSlug": "delay"})");
  auto receipt = read_receipt("delay");
  ASSERT_FALSE(receipt.ok());
  EXPECT_THAT(receipt.error().message, ::testing::StartsWith("failed to read receipt of 'delay': "));
  EXPECT_FALSE(read_receipt("reverb").value().has_value());
}

}  // namespace
}  // namespace ta::plugins
