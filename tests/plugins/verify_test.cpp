/*
 * Installs a small plug-in, damages it in a chosen way and checks what verify_installed_plugin
 * reports. The installation leaves a receipt, and the check compares the bundles on disk with it,
 * so damage has to be done after the install. The quick check is held to its status alone; the
 * deep one also to its lists of missing, changed and added paths and to the progress it sends. A
 * plug-in without a receipt is unknown, while a damaged receipt is an error.
 */
#include "plugins/verify.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/json.hpp"
#include "support/installed_plugin.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class VerifyTest : public testing::InstalledPluginTest {
 protected:
  void SetUp() override { ASSERT_TRUE(install("1.0", release("1.0")).ok()); }
  fs::path bundle() const { return vst3() / "Delay.vst3"; }
};

// One row of the table: the damage, the status each check must answer, and the deep check's lists.
// The two statuses differ only for "same size, other bytes": "binary 9.9" is as long as "binary
// 1.0", so nothing but reading the contents tells them apart.
struct Damage {
  const char* name;
  std::function<void(const fs::path& bundle)> done;
  const char* quick;
  const char* deep;
  std::vector<std::string> missing, changed, added;  // in the VST3 bundle, as the deep check finds them
};

TEST_F(VerifyTest, EachKindOfDamageIsFoundQuicklyOrOnlyByTheDigests) {
  const Damage cases[] = {
      {"intact", [](const fs::path&) {}, "ok", "ok", {}, {}, {}},
      {"a file deleted",
       [](const fs::path& b) { fs::remove(b / "Contents/MacOS/Delay"); },
       "missing",
       "missing",
       {"Contents/MacOS/Delay"},
       {},
       {}},
      {"same size, other bytes",
       [](const fs::path& b) { testing::write_file(b / "Contents/MacOS/Delay", "binary 9.9"); },
       "ok",
       "modified",
       {},
       {"Contents/MacOS/Delay"},
       {}},
      {"grown",
       [](const fs::path& b) { testing::write_file(b / "Contents/MacOS/Delay", "binary 1.0 patched"); },
       "modified",
       "modified",
       {},
       {"Contents/MacOS/Delay"},
       {}},
      {"permissions",
       [](const fs::path& b) { fs::permissions(b / "Contents/MacOS/Delay", fs::perms(0700)); },
       "modified",
       "modified",
       {},
       {"Contents/MacOS/Delay"},
       {}},
      {"a file added",
       [](const fs::path& b) { testing::write_file(b / "Contents/Extra.dylib", "x"); },
       "modified",
       "modified",
       {},
       {},
       {"Contents/Extra.dylib"}},
      {"a file replaced by a link",
       [](const fs::path& b) {
         fs::remove(b / "Contents/MacOS/Delay");
         fs::create_symlink("/bin/sh", b / "Contents/MacOS/Delay");
       },
       "modified",
       "modified",
       {},
       {"Contents/MacOS/Delay"},
       {}},
      {"the bundle replaced by a file",
       [](const fs::path& b) {
         // With the folder gone, each entry that was below it counts as missing. Missing outranks
         // modified in the status, though the lists keep both.
         fs::remove_all(b);
         testing::write_file(b, "not a bundle");
       },
       "missing",
       "missing",
       {"Contents", "Contents/Info.plist", "Contents/MacOS", "Contents/MacOS/Delay"},
       {""},
       {}},
      {"the bundle deleted",
       [](const fs::path& b) { fs::remove_all(b); },
       "missing",
       "missing",
       {"", "Contents", "Contents/Info.plist", "Contents/MacOS", "Contents/MacOS/Delay"},
       {},
       {}},
  };
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.name);
    // Writes the bundle and its receipt anew, so that a case is not measured against the damage of
    // the one before it.
    ASSERT_TRUE(install("1.0", release("1.0")).ok());
    damage.done(bundle());
    auto quick = verify_installed_plugin(places(), "delay", false);
    auto deep = verify_installed_plugin(places(), "delay", true);
    ASSERT_TRUE(quick.ok() && deep.ok());
    EXPECT_EQ(quick.value().status, damage.quick);
    EXPECT_EQ(deep.value().status, damage.deep);
    // The checks come in a fixed order, the VST3 bundle first and the Audio Unit second.
    const BundleCheck& vst3_check = deep.value().bundles.at(0);
    EXPECT_EQ(vst3_check.path, bundle().string());
    EXPECT_EQ(vst3_check.missing, damage.missing);
    EXPECT_EQ(vst3_check.changed, damage.changed);
    EXPECT_EQ(vst3_check.added, damage.added);
    // The other bundle is untouched throughout.
    const BundleCheck& au_check = deep.value().bundles.at(1);
    EXPECT_THAT(au_check.missing, IsEmpty());
    EXPECT_THAT(au_check.changed, IsEmpty());
    fs::remove_all(bundle());  // the next install starts from a clean folder
  }
}

TEST_F(VerifyTest, ALinkIsComparedAsALinkAndNeverFollowed) {
  // A link the user put where a folder was, pointing at a copy of it: the
  // files behind it are the same, but what is installed is not.
  fs::rename(bundle() / "Contents/MacOS", tmp() / "MacOS");
  // The link now holds the folder's name, so "Contents/MacOS" is changed. It is not entered, so
  // the file below it is missing even though an identical copy can be reached through the link.
  fs::create_directory_symlink(tmp() / "MacOS", bundle() / "Contents/MacOS");
  auto deep = verify_installed_plugin(places(), "delay", true);
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep.value().status, "missing");
  EXPECT_THAT(deep.value().bundles[0].missing, ElementsAre("Contents/MacOS/Delay"));
  EXPECT_THAT(deep.value().bundles[0].changed, ElementsAre("Contents/MacOS"));
}

TEST_F(VerifyTest, TheDeepCheckReportsItsReadingUpToTheTotals) {
  testing::Recorder<VerifyProgress> progress;
  auto deep = verify_installed_plugin(places(), "delay", true, &progress);
  ASSERT_TRUE(deep.ok());
  // Has to stop the test when nothing was sent, as back() on an empty list is undefined.
  ASSERT_THAT(progress.messages(), ::testing::Not(IsEmpty()));
  const Json last = Json::parse(progress.messages().back());
  EXPECT_EQ(last["filesDone"], 3);  // two files in the VST3 bundle, one in the Audio Unit
  EXPECT_EQ(last["filesTotal"], 3);
  EXPECT_EQ(last["bytesDone"], last["bytesTotal"]);
  // 8 + 10 + 6 = 24 bytes, the contents of the three files. bytesDone has to reach the same number
  // in the last message.
  EXPECT_EQ(last["bytesTotal"], std::string("vst3 1.0binary 1.0au 1.0").size());
}

TEST_F(VerifyTest, APluginWithoutAReceiptIsUnknown) {
  // Only the receipt goes; the bundles stay in place. The report is still a success, with no
  // bundles listed, because there is nothing to compare them with.
  fs::remove(data() / "receipts/delay.json");
  auto report = verify_installed_plugin(places(), "delay", true);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(to_json(report.value()).dump(), R"({"status":"unknown","bundles":[]})");
}

// A receipt is read back, so it may name anything; only a bundle is looked at.
TEST_F(VerifyTest, AReceiptNamingAnythingButABundleIsDamagedAndNothingIsWalked) {
  Json receipt = Json::parse(testing::read_file(data() / "receipts/delay.json"));
  // Everything else in the receipt stays valid, so the path alone causes the refusal. The home
  // folder exists and could be walked, which makes silence from the recorder meaningful.
  receipt["bundles"][0]["path"] = home().string();
  testing::write_file(data() / "receipts/delay.json", receipt.dump());
  testing::Recorder<VerifyProgress> reading;
  // Both checks share one recorder, which must stay empty: the path is refused before any reading
  // is reported.
  for (const bool deep : {false, true}) {
    auto report = verify_installed_plugin(places(), "delay", deep, &reading);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message,
              "failed to read receipt of 'delay': " + (data() / "receipts/delay.json").string() +
                  " is damaged: " + home().string() + ": not a plug-in bundle (.vst3 or .component)");
  }
  EXPECT_THAT(reading.messages(), IsEmpty());
}

}  // namespace
}  // namespace ta::plugins
