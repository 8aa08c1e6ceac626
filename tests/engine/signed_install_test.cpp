// The engine's installs are checked against its own release keys, with the
// statement and the downgrade choice its request carries.

#include <gtest/gtest.h>

#include "base/app_info.hpp"
#include "engine/engine.hpp"
#include "support/installed_plugin.hpp"
#include "support/release_signer.hpp"

namespace ta::engine {
namespace {

class SignedEngineInstall : public testing::InstalledPluginTest {
 protected:
  testing::ReleaseSigner maker;
  Engine engine{places(), maker.keys()};

  // A beta build of "delay" at `version` from the service, with the maker's statement for it.
  InstallRequest beta(const std::string& version) {
    const plugins::PackageDownload offered =
        server.offer("delay-" + version + ".zip", testing::make_zip(release(version)));
    const std::string platform(app_info::platform);
    // A beta's statement names its base slug, which its files go by.
    return {.source = ServiceDownload{offered.url, offered.expected_sha256},
            .slug = "delay-beta",
            .version = version,
            .beta = true,
            .platform = platform,
            .release = maker.sign(
                testing::ReleaseSigner::plugin_statement("delay", version, offered.expected_sha256, platform))};
  }
};

TEST_F(SignedEngineInstall, TheRequestsStatementAndDowngradeChoiceReachTheCheck) {
  InstallRequest unsigned_request = beta("3.0");
  unsigned_request.release.reset();
  auto refused = engine.install(unsigned_request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "release refused: no signed statement came with it");

  auto installed = engine.install(beta("3.0"));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(installed.value().version, "3.0");

  // The beta's record is the installed version its base slug's files have.
  refused = engine.install(beta("1.0"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "release refused: older than the installed version 3.0 (this is 1.0)");
  InstallRequest chosen = beta("1.0");
  chosen.allow_downgrade = true;
  installed = engine.install(chosen);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(testing::read_file(vst3() / "Delay.vst3/Contents/Info.plist"), "vst3 1.0");
}

}  // namespace
}  // namespace ta::engine
