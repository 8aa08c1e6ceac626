// download_and_install_plugin hands the page's statement and downgrade
// choice to the check against the engine's release keys.

#include <gtest/gtest.h>

#include "base/app_info.hpp"
#include "bridge/registry.hpp"
#include "plugins/manifest.hpp"
#include "plugins/receipts.hpp"
#include "support/installed_plugin.hpp"
#include "support/release_signer.hpp"

namespace ta::bridge {
namespace {

// Calls the install command as the page does, with a signed statement, on an engine that trusts
// the test's own key. arguments offers a package, signs a statement for exactly that package and
// builds the request; call checks it and runs it, and answers with the mode or the error. The
// engine takes its keys from the signer when it is constructed, so the signer must stay declared
// before it. The test records the install itself, because the later downgrade is judged against
// the recorded version.
class SignedInstallCommand : public ta::testing::InstalledPluginTest {
 protected:
  ta::testing::ReleaseSigner maker;
  engine::Engine engine{places(), maker.keys()};
  Context context{engine};
  const Command& install_command = *find_command(command_table(), "download_and_install_plugin");

  // The page's arguments for `version` of "delay", with its statement's two texts.
  Json arguments(const std::string& version) {
    // Offered first, since the statement has to name the digest of this very zip.
    const plugins::PackageDownload offered =
        server.offer("delay-" + version + ".zip", ta::testing::make_zip(release(version)));
    const trust::SignedStatement statement = maker.sign(ta::testing::ReleaseSigner::plugin_statement(
        "delay", version, offered.expected_sha256, std::string(app_info::platform)));
    return {{"url", offered.url},
            {"expectedSha256", offered.expected_sha256},
            {"filename", offered.filename},
            {"pluginSlug", "delay"},
            {"version", version},
            {"onProgress", {{"__channel", 1u}}},
            {"releaseStatement", statement.statement},
            {"releaseSignature", statement.signature}};
  }

  // The command's answer, or its error text prefixed with "error: ".
  std::string call(const Json& args) {
    if (auto refused = install_command.check(args)) return "error: " + *refused;
    // The factory ignores what the page sent for the channel and hands out a recorder that nobody
    // reads: this test is about the answer.
    const ChannelFactory channels = [](const Json&) { return std::make_shared<ta::testing::Recorder<Json>>(); };
    auto answer = install_command.run(args, channels, context);
    return answer ? answer.value().at("mode").get<std::string>() : "error: " + answer.error().message;
  }
};

TEST_F(SignedInstallCommand, ThePagesStatementAndDowngradeChoiceArePassedOn) {
  // Both texts may be left out as far as the argument check goes, so this refusal comes from the
  // check of the release itself.
  Json without = arguments("2.0");
  without.erase("releaseStatement");
  without.erase("releaseSignature");
  EXPECT_EQ(call(without), "error: release refused: no signed statement came with it");
  Json wrong_type = arguments("2.0");
  // Here the argument check answers, before the command's body runs, although the statement is
  // good.
  wrong_type["allowDowngrade"] = "yes";
  EXPECT_EQ(call(wrong_type),
            "error: invalid args `allowDowngrade` for command `download_and_install_plugin`: expected a boolean, found "
            "a string");

  const Json signed_args = arguments("2.0");
  EXPECT_EQ(call(signed_args), "installed");
  const auto receipt = plugins::read_receipt(places(), "delay").value();
  // The lines below go through both, so an absent receipt or one without a release must end the
  // test here.
  ASSERT_TRUE(receipt && receipt->release);
  // The receipt keeps the two texts exactly as the page sent them.
  EXPECT_EQ(receipt->release->statement, signed_args["releaseStatement"]);
  EXPECT_EQ(receipt->release->signature, signed_args["releaseSignature"]);
  // The page records what it installed.
  ASSERT_TRUE(plugins::record_install(places(), {"delay", "2.0", "2026-12-19T00:00:00.000Z", {}, "", false}));

  // Its statement is properly signed for 1.0, so the version, lower than the recorded 2.0, is all
  // there is to refuse. The same arguments then pass once allowDowngrade is true.
  Json older = arguments("1.0");
  EXPECT_EQ(call(older), "error: release refused: older than the installed version 2.0 (this is 1.0)");
  older["allowDowngrade"] = true;
  EXPECT_EQ(call(older), "installed");
}

}  // namespace
}  // namespace ta::bridge
