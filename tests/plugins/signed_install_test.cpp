// Installs with the maker's release keys: a package goes on only when its
// signed statement names it, and one refused leaves nothing changed on disk,
// not even a request to the download server.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/app_info.hpp"
#include "base/sha256.hpp"
#include "plugins/cache_folder.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/receipts.hpp"
#include "support/installed_plugin.hpp"
#include "support/release_signer.hpp"
#include "support/tree_digest.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using testing::ReleaseSigner;
using trust::SignedStatement;

const std::string platform(app_info::platform);

enum class Source { download, pack_file };

class SignedInstallTest : public testing::InstalledPluginTest {
 protected:
  ReleaseSigner maker;
  const trust::ReleaseKeys keys = maker.keys();

  // "delay" 2.0 installed and recorded as before releases were signed.
  void SetUp() override {
    auto installed = install("2.0", release("2.0"));
    ASSERT_TRUE(installed) << installed.error().message;
    record("2.0");
  }

  void record(const std::string& version) {
    ASSERT_TRUE(record_install(places(), {"delay", version, "2026-12-19T00:00:00.000Z", {}, "", false}));
  }

  // The package of `version`, offered by the server and as a pack's file.
  PackageDownload offered(const std::string& version) {
    const std::string bytes = testing::make_zip(release(version));
    PackageDownload request = server.offer("delay-" + version + ".zip", bytes);
    request.version = version;
    testing::write_file(pack_file(version), bytes);
    return request;
  }
  fs::path pack_file(const std::string& version) const { return tmp() / "pack" / ("delay-" + version + ".zip"); }

  SignedStatement signed_for(const std::string& version, const std::string& sha256) const {
    return maker.sign(ReleaseSigner::plugin_statement("delay", version, sha256, platform));
  }

  InstallOptions with_keys(std::optional<SignedStatement> statement, bool allow_downgrade = false) const {
    InstallOptions options;
    options.release_keys = &keys;
    options.release = std::move(statement);
    options.allow_downgrade = allow_downgrade;
    return options;
  }

  Result<InstallResult> install_from(Source source, const PackageDownload& request, const InstallOptions& options) {
    if (source == Source::download) return install_package(places(), request, progress, options);
    return install_package_file(places(), request, pack_file(*request.version), options);
  }

  // Everything the manager keeps: plug-in folders, manifest, receipts, kept
  // versions, the download cache and the pack.
  std::string everything() const { return testing::tree_digest(home()) + testing::tree_digest(tmp()); }

  std::string installed_vst3() const { return testing::read_file(vst3() / "Delay.vst3/Contents/Info.plist"); }
};

class SignedSourceTest : public SignedInstallTest, public ::testing::WithParamInterface<Source> {
 protected:
  // Installs `version` (with the user's choice of a downgrade or not) while
  // another installation holds the plug-in's cache folder; that one records
  // 3.0 and lets go once this one waits for the folder.
  Result<InstallResult> install_while_another_records_3_0(const std::string& version, bool allow_downgrade) {
    const PackageDownload request = offered(version);
    auto held = CacheFolder::of_plugin(places(), "delay", net::StopSignal{});
    EXPECT_TRUE(held) << held.error().message;
    std::optional<CacheFolder> other(std::move(held.value()));
    std::optional<Result<InstallResult>> installed;
    std::thread waiting([&] {
      installed.emplace(
          install_from(GetParam(), request, with_keys(signed_for(version, request.expected_sha256), allow_downgrade)));
    });
    // Time for the installation to reach the folder.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(record_install(places(), {"delay", "3.0", "2026-12-19T00:00:00.000Z", {}, "", false}));
    other.reset();
    waiting.join();
    return std::move(*installed);
  }
};

struct Hostile {
  std::string name;
  std::string version;  // the request's
  // The statement that comes with the package of the digest given.
  std::function<std::optional<SignedStatement>(const std::string& sha256)> statement;
  std::string why;
  bool download_only = false;  // a pack's statements do not expire
};

TEST_P(SignedSourceTest, AStatementThatDoesNotNameThePackageIsRefusedBeforeAnythingChanges) {
  const ReleaseSigner stranger;
  const auto statement = ReleaseSigner::plugin_statement;
  const Hostile cases[] = {
      {"no statement", "3.0", [](const std::string&) { return std::nullopt; },
       "release refused: no signed statement came with it"},
      {"another key", "3.0",
       [&](const std::string& sha) { return stranger.sign(statement("delay", "3.0", sha, platform)); },
       "release refused: the signature is not by the maker's key"},
      {"another plug-in", "3.0",
       [&](const std::string& sha) { return maker.sign(statement("reverb", "3.0", sha, platform)); },
       "release refused: the statement is for the plug-in reverb, not delay"},
      {"another platform", "3.0",
       [&](const std::string& sha) { return maker.sign(statement("delay", "3.0", sha, "windows-x64")); },
       "release refused: the statement is for windows-x64, not " + platform},
      {"another digest", "3.0", [&](const std::string&) { return signed_for("3.0", hex_sha256("another package")); },
       "release refused: the statement names another package (its SHA-256 differs)"},
      {"another version", "3.0", [&](const std::string& sha) { return signed_for("3.1", sha); },
       "release refused: the statement is for version 3.1, not 3.0"},
      {"a changed byte", "3.0",
       [&](const std::string& sha) {
         SignedStatement changed = signed_for("3.0", sha);
         std::string bytes = trust::base64_decode(changed.statement).value();
         bytes.replace(bytes.find("3.0"), 3, "3.1");
         changed.statement = trust::base64_encode(bytes);
         return changed;
       },
       "release refused: the signature is not by the maker's key"},
      {"expired", "3.0",
       [&](const std::string& sha) {
         Json expired = statement("delay", "3.0", sha, platform);
         expired["issuedAt"] = "2020-01-01T00:00:00.000Z";
         expired["expiresAt"] = "2020-01-01T01:00:00.000Z";
         return maker.sign(expired);
       },
       "release refused: the statement expired at 2020-01-01T01:00:00.000Z", true},
      {"older than installed", "1.0", [&](const std::string& sha) { return signed_for("1.0", sha); },
       "release refused: older than the installed version 2.0 (this is 1.0)"},
  };
  for (const Hostile& hostile : cases) {
    if (hostile.download_only && GetParam() != Source::download) continue;
    SCOPED_TRACE(hostile.name);
    const PackageDownload request = offered(hostile.version);
    const int requests = server.requests();
    const std::string before = everything();

    auto installed = install_from(GetParam(), request, with_keys(hostile.statement(request.expected_sha256)));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, ErrorKind::Untrusted);
    EXPECT_EQ(installed.error().message, hostile.why);
    EXPECT_EQ(server.requests(), requests);
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(installed_vst3(), "vst3 2.0");
  }
}

TEST_P(SignedSourceTest, AStatementThatNamesThePackageInstallsItAndIsKeptWithItsReceipt) {
  const PackageDownload request = offered("3.0");
  const SignedStatement statement = signed_for("3.0", request.expected_sha256);
  const int requests = server.requests();
  auto installed = install_from(GetParam(), request, with_keys(statement));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(installed_vst3(), "vst3 3.0");
  EXPECT_EQ(server.requests(), GetParam() == Source::download ? requests + 1 : requests);

  auto receipt = read_receipt(places(), "delay");
  ASSERT_TRUE(receipt && receipt.value()) << (receipt ? "no receipt" : receipt.error().message);
  ASSERT_TRUE(receipt.value()->release);
  EXPECT_EQ(to_json(*receipt.value()->release), to_json(statement));
}

TEST_P(SignedSourceTest, ADowngradeTheUserChoseInstalls) {
  const PackageDownload request = offered("1.0");
  auto installed = install_from(GetParam(), request, with_keys(signed_for("1.0", request.expected_sha256), true));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(installed_vst3(), "vst3 1.0");
}

INSTANTIATE_TEST_SUITE_P(Sources, SignedSourceTest, ::testing::Values(Source::download, Source::pack_file),
                         [](const auto& info) { return info.param == Source::download ? "Download" : "PackFile"; });

// The version is recorded from the request, not from the statement: one that
// names none would be recorded as "unknown", lower than any, so that the next
// installation could go back to any version the maker ever signed.
TEST_P(SignedSourceTest, ARequestThatNamesNoVersionIsRefused) {
  PackageDownload request = offered("3.0");
  const SignedStatement statement = signed_for("3.0", request.expected_sha256);
  request.version.reset();
  testing::write_file(pack_file("latest"), testing::read_file(pack_file("3.0")));
  const std::string before = everything();
  auto installed = GetParam() == Source::download
                       ? install_package(places(), request, progress, with_keys(statement))
                       : install_package_file(places(), request, pack_file("latest"), with_keys(statement));
  ASSERT_FALSE(installed) << "installed without a version to record";
  EXPECT_EQ(installed.error().kind, ErrorKind::Untrusted);
  EXPECT_EQ(installed.error().message,
            "release refused: the statement is for version 3.0, but the download names none");
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(installed_vst3(), "vst3 2.0");
}

// Another installation of the plug-in (the other front end's) may finish while
// this one waits for the cache folder: the version it may not be older than
// is the one installed when its turn comes, not when it asked.
TEST_P(SignedSourceTest, TheDowngradeRuleHoldsAgainstAnInstallFinishedWhileWaiting) {
  const auto installed = install_while_another_records_3_0("2.5", false);
  ASSERT_FALSE(installed) << "2.5 replaced the 3.0 installed while it waited";
  EXPECT_EQ(installed.error().message, "release refused: older than the installed version 3.0 (this is 2.5)");
  EXPECT_EQ(installed_vst3(), "vst3 2.0");
}

// A downgrade the user chose replaces what was installed when it was chosen,
// not a newer version another installation placed while it waited.
TEST_P(SignedSourceTest, AChosenDowngradeCoversOnlyTheVersionItWasChosenOver) {
  const auto installed = install_while_another_records_3_0("1.0", true);
  ASSERT_FALSE(installed) << "1.0 replaced the 3.0 installed while it waited, chosen over 2.0";
  EXPECT_EQ(installed.error().message, "release refused: older than the installed version 3.0 (this is 1.0)");
  EXPECT_EQ(installed_vst3(), "vst3 2.0");
}

// The window records an installation in the manifest only after it ended,
// while the receipt is written with the bundles: an install in between
// compares with what was placed, not with the record not yet made.
TEST_P(SignedSourceTest, TheDowngradeRuleComparesWithWhatWasPlacedBeforeItIsRecorded) {
  const PackageDownload newer = offered("3.0");
  auto placed = install_from(GetParam(), newer, with_keys(signed_for("3.0", newer.expected_sha256)));
  ASSERT_TRUE(placed) << placed.error().message;
  const PackageDownload older = offered("2.5");
  auto refused = install_from(GetParam(), older, with_keys(signed_for("2.5", older.expected_sha256)));
  ASSERT_FALSE(refused) << "2.5 replaced the 3.0 placed but not yet recorded";
  EXPECT_EQ(refused.error().message, "release refused: older than the installed version 3.0 (this is 2.5)");
  EXPECT_EQ(installed_vst3(), "vst3 3.0");
}

// The installed version is what a statement may not be older than: when its
// record cannot be read, nothing is known to be lower.
TEST_P(SignedSourceTest, AnUnreadableInstalledRecordRefusesRatherThanLiftTheDowngradeRule) {
  testing::write_file(data() / "installed.json", "[{\"plugin_slug\": \"delay\", ");
  const PackageDownload request = offered("1.0");
  const std::string before = everything();
  auto installed = install_from(GetParam(), request, with_keys(signed_for("1.0", request.expected_sha256)));
  ASSERT_FALSE(installed) << "1.0 replaced the 2.0 installed";
  EXPECT_EQ(installed.error().kind, ErrorKind::Untrusted);
  EXPECT_TRUE(installed.error().message.starts_with("release refused: the installed version cannot be read"))
      << installed.error().message;
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(installed_vst3(), "vst3 2.0");
}

// A pack may be installed long after its statements were fetched, and a kept
// package long after it was installed: neither checks the expiry.
TEST_F(SignedInstallTest, AnExpiredStatementStillVouchesForAPackAndItsKeptPackage) {
  const PackageDownload request = offered("3.0");
  Json statement = ReleaseSigner::plugin_statement("delay", "3.0", request.expected_sha256, platform);
  statement["expiresAt"] = "2020-01-01T01:00:00.000Z";
  auto installed = install_package_file(places(), request, pack_file("3.0"), with_keys(maker.sign(statement)));
  ASSERT_TRUE(installed) << installed.error().message;
  record("3.0");

  testing::write_file(vst3() / "Delay.vst3/Contents/Info.plist", "damaged");
  auto repaired = reinstall_kept_package(places(), "delay", with_keys(std::nullopt));
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_EQ(installed_vst3(), "vst3 3.0");
}

TEST_F(SignedInstallTest, AKeptPackageIsReinstalledOnlyOnTheStatementItsReceiptKept) {
  // The receipt of the package installed before releases were signed kept none.
  const std::string unsigned_state = everything();
  auto refused = reinstall_kept_package(places(), "delay", with_keys(std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "release refused: no signed statement came with it");
  EXPECT_EQ(everything(), unsigned_state);

  const PackageDownload request = offered("3.0");
  ASSERT_TRUE(install_package(places(), request, progress, with_keys(signed_for("3.0", request.expected_sha256))));
  record("3.0");
  testing::write_file(vst3() / "Delay.vst3/Contents/Info.plist", "damaged");
  // The statement the options carry is not the kept package's.
  auto repaired = reinstall_kept_package(places(), "delay", with_keys(std::nullopt));
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_EQ(installed_vst3(), "vst3 3.0");
  EXPECT_TRUE(read_receipt(places(), "delay").value()->release) << "the reinstall keeps the statement";

  // A receipt whose statement was edited to name another version.
  const fs::path receipt_file = data() / "receipts/delay.json";
  Json receipt = Json::parse(testing::read_file(receipt_file));
  std::string bytes = trust::base64_decode(receipt["release"]["statement"].get<std::string>()).value();
  bytes.replace(bytes.find("3.0"), 3, "3.1");
  receipt["release"]["statement"] = trust::base64_encode(bytes);
  testing::write_file(receipt_file, receipt.dump());
  testing::write_file(vst3() / "Delay.vst3/Contents/Info.plist", "damaged");
  const std::string tampered_state = everything();
  refused = reinstall_kept_package(places(), "delay", with_keys(std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "release refused: the signature is not by the maker's key");
  EXPECT_EQ(everything(), tampered_state);
}

}  // namespace
}  // namespace ta::plugins
