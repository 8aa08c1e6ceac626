/*
 * Runs whole installations against a loopback server and a temporary home, then checks the
 * returned result, the files on disk and the progress sent. A test offers bytes under a file name,
 * gets back a PackageDownload, and passes it to install_package, which downloads into the cache,
 * extracts a zip there and places the bundles in the user's plug-in folders. The last test takes
 * the same path through the command table, with JSON arguments and a progress channel.
 */
#include "plugins/install.hpp"

#include "bridge/registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "support/package_server.hpp"
#include "support/progress_recorder.hpp"
#include "support/temp_env.hpp"
#include "support/tool_folder.hpp"
#include "support/zip_builder.hpp"

namespace ta::plugins {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::make_zip;
using testing::read_file;
using testing::ZipEntry;

TEST(InstallResultJson, KeysInOrder) {
  EXPECT_EQ(to_json(InstallResult{"installed", "/t/p.zip", {"/v/A.vst3", "/c/A.component"}}).dump(),
            R"({"mode":"installed","downloaded_path":"/t/p.zip","installed_paths":["/v/A.vst3","/c/A.component"]})");
  // With nothing installed the list is still written, as [] and not left out.
  EXPECT_EQ(to_json(InstallResult{"downloaded", "/t/p.dmg", {}}).dump(),
            R"({"mode":"downloaded","downloaded_path":"/t/p.dmg","installed_paths":[]})");
}

// A vendor server on loopback that serves whatever package a test puts at a
// path, with the repository's host-tool stand-ins on PATH.
class InstallCommandTest : public testing::IsolatedTest {
 protected:
  testing::ToolFolder tools{TA_SOURCE_DIR "/hosttools/linux:/usr/bin:/bin"};
  testing::ProgressRecorder progress;
  testing::PackageServer server;

  fs::path plugins() const { return home() / "Library/Audio/Plug-Ins"; }
  // Holds both the package file and its extracted folder, so tests can check them apart from what
  // reaches plugins().
  fs::path cache() const { return tmp() / "tarnvale-manager/downloads/delay"; }

  // Separate from install() so that a test can change the download, such as its digest, before
  // running it.
  PackageDownload request(const std::string& filename, const std::string& bytes) {
    return server.offer(filename, bytes);
  }

  Result<InstallResult> install(const std::string& filename, const std::string& bytes) {
    return install_package(places(), request(filename, bytes), progress);
  }
};

TEST_F(InstallCommandTest, OneBundleOfEachKindIsInstalledVst3First) {
  // The archive lists the component before the VST3, yet the result below has the VST3 first: the
  // order is the installer's and not the archive's.
  const std::string package = make_zip({{"Delay.component/Contents/Info.plist", "au"},
                                        {"Delay.vst3/Contents/Info.plist", "vst3"},
                                        {"README.txt", "read me"}});
  // The upper-case extension still counts as a zip, and the cached file keeps the name exactly as
  // given.
  auto result = install("Delay-1.0-macos-arm64.ZIP", package);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value().mode, "installed");
  EXPECT_EQ(result.value().downloaded_path, (cache() / "Delay-1.0-macos-arm64.ZIP").string());
  EXPECT_THAT(result.value().installed_paths, ElementsAre((plugins() / "VST3/Delay.vst3").string(),
                                                          (plugins() / "Components/Delay.component").string()));
  EXPECT_EQ(read_file(plugins() / "VST3/Delay.vst3/Contents/Info.plist"), "vst3");
  EXPECT_EQ(read_file(cache() / "Delay-1.0-macos-arm64.ZIP"), package);
  EXPECT_TRUE(fs::exists(cache() / "extracted/README.txt"));  // the extraction stays
  ASSERT_THAT(progress.messages(), ::testing::Not(IsEmpty()));
  // The last message carries the package's size for both numbers, so a listener ends on a complete
  // download.
  EXPECT_EQ(progress.messages().back(), to_json(net::DownloadProgress::of(package.size(), package.size())).dump());
}

TEST_F(InstallCommandTest, OtherExtensionsAreOnlyDownloaded) {
  // The bytes are a valid zip with a bundle inside, so it is the file name alone that decides
  // against installing. The name ".zip" counts as having no extension, just like "delay".
  const std::string package = make_zip({{"Delay.vst3/Contents/Info.plist", "vst3"}});
  for (const std::string filename : {"delay.dmg", "delay", ".zip"}) {
    auto result = install(filename, package);
    ASSERT_TRUE(result.ok()) << filename << ": " << result.error().message;
    EXPECT_EQ(to_json(result.value()), to_json(InstallResult{"downloaded", (cache() / filename).string(), {}}));
    EXPECT_EQ(read_file(cache() / filename), package);
  }
  EXPECT_FALSE(fs::exists(cache() / "extracted"));
  EXPECT_FALSE(fs::exists(plugins()));
}

TEST_F(InstallCommandTest, ZipWithoutBundlesIsDownloadedButCreatesThePluginFolders) {
  // Bundle names are matched by case, so Foo.VST3 is not taken for a bundle, although the
  // package's own extension may be in capitals.
  auto result = install("delay.zip", make_zip({{"Docs/Manual.pdf", "manual"}, {"Foo.VST3/x", "wrong case"}}));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result.value().mode, "downloaded");
  EXPECT_THAT(result.value().installed_paths, IsEmpty());
  // Both folders are made before it matters whether a bundle was found; a package that is not a
  // zip leaves them uncreated.
  EXPECT_TRUE(fs::is_directory(plugins() / "VST3"));
  EXPECT_TRUE(fs::is_directory(plugins() / "Components"));
}

TEST_F(InstallCommandTest, ReinstallReplacesPackageExtractionAndBundle) {
  // The first version puts one file inside the bundle and one beside it, and the second has
  // neither. Both must vanish, which shows that the old folders are replaced and not merged with
  // the new ones.
  ASSERT_TRUE(install("delay.zip", make_zip({{"Delay.vst3/Contents/v1-only", "1"}, {"v1-notes.txt", "1"}})).ok());
  const std::string v2 = make_zip({{"Delay.vst3/Contents/v2-only", "2"}});
  auto result = install("delay.zip", v2);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(read_file(cache() / "delay.zip"), v2);
  EXPECT_FALSE(fs::exists(cache() / "extracted/v1-notes.txt"));
  EXPECT_FALSE(fs::exists(plugins() / "VST3/Delay.vst3/Contents/v1-only"));
  EXPECT_EQ(read_file(plugins() / "VST3/Delay.vst3/Contents/v2-only"), "2");
  // No staging or backup copy is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(plugins() / "VST3"), fs::directory_iterator()), 1);
}

TEST_F(InstallCommandTest, MismatchLeavesTheInstalledVersionUntouched) {
  const std::string v1 = make_zip({{"Delay.vst3/Contents/Info.plist", "1"}});
  ASSERT_TRUE(install("delay.zip", v1).ok());

  PackageDownload tampered = request("delay.zip", make_zip({{"Delay.vst3/Contents/Info.plist", "2"}}));
  // The server now hands out the second package while the digest is that of the first, so the
  // bytes arrive whole and it is the comparison that fails.
  tampered.expected_sha256 = hex_sha256(v1);
  auto result = install_package(places(), tampered, progress);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "file integrity check failed (SHA-256 mismatch)");
  EXPECT_EQ(read_file(plugins() / "VST3/Delay.vst3/Contents/Info.plist"), "1");
  // The cached package is still the first one too: new bytes do not take its place until their
  // digest has matched.
  EXPECT_EQ(read_file(cache() / "delay.zip"), v1);
}

TEST_F(InstallCommandTest, FailureOnTheSecondBundleKeepsTheFirstInstalled) {
  // Loses the Audio Unit's staging copy, so its rename into place fails.
  tools.add("xattr", "case \"$3\" in *Delay.component*) rm -rf \"$3\" ;; esac");
  auto result =
      install("delay.zip",
              make_zip({{"Delay.vst3/Contents/Info.plist", "vst3"}, {"Delay.component/Contents/Info.plist", "au"}}));
  // The VST3 is placed before the Audio Unit fails, and it is not rolled back. The caller gets an
  // error and no list of paths, so it is not told that one bundle is already in place.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "failed installing bundle into place: No such file or directory (os error 2)");
  EXPECT_EQ(read_file(plugins() / "VST3/Delay.vst3/Contents/Info.plist"), "vst3");
  EXPECT_FALSE(fs::exists(plugins() / "Components/Delay.component"));
}

TEST_F(InstallCommandTest, PackageThatIsNotAZipFailsAfterTheDownload) {
  // The digest matches these bytes, so the download is kept and the failure comes from opening the
  // archive, before the plug-in folders are made.
  auto result = install("delay.zip", "not a zip at all");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "invalid zip file: Not a zip archive");
  EXPECT_TRUE(fs::exists(cache() / "delay.zip"));
  EXPECT_FALSE(fs::exists(plugins()));
}

// The page reaches all of this through the command table.
TEST_F(InstallCommandTest, CommandRowsReadThePagesArguments) {
  using namespace bridge;
  const auto& table = command_table();
  const Command* install_command = find_command(table, "download_and_install_plugin");
  ASSERT_NE(install_command, nullptr);
  EXPECT_EQ(install_command->runs, Runs::WorkerPool);

  const std::string package = make_zip({{"Delay.vst3/Contents/Info.plist", "vst3"}});
  const PackageDownload wanted = request("delay.zip", package);
  const Json raw = {{"url", wanted.url},
                    {"expectedSha256", wanted.expected_sha256},
                    {"filename", wanted.filename},
                    {"pluginSlug", wanted.plugin_slug},
                    {"onProgress", {{"__channel", 7u}}}};
  // A nullopt from check means the arguments are accepted. The uninstall row below shows the other
  // answer, for a key spelled plugin_slug instead of pluginSlug.
  ASSERT_EQ(install_command->check(raw), std::nullopt);
  auto recorder = std::make_shared<testing::Recorder<Json>>();
  // The lambda captures the recorder by reference and so adds no owner of its own. The use count
  // rises through the channel returned here, and must be back at 1 once the command has finished.
  const ChannelFactory channels = [&](const Json& reference) -> JsonChannel {
    EXPECT_EQ(reference, Json({{"__channel", 7u}}));
    return recorder;
  };
  engine::Engine engine{places()};
  Context context{engine};
  auto answer = install_command->run(raw, channels, context);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer.value()["installed_paths"], Json::array({(plugins() / "VST3/Delay.vst3").string()}));
  EXPECT_THAT(recorder->messages(), ::testing::Not(IsEmpty()));
  EXPECT_EQ(recorder.use_count(), 1) << "the command must let go of the channel, so the page sees its end";

  const Command* uninstall = find_command(table, "uninstall_plugin");
  ASSERT_NE(uninstall, nullptr);
  EXPECT_EQ(uninstall->runs, Runs::WorkerPool);
  EXPECT_NE(uninstall->check(Json{{"plugin_slug", "delay"}}), std::nullopt);
  // The install above put its bundle in place but left no manifest record under this slug, so the
  // uninstall has nothing to look up.
  auto unknown = uninstall->run(Json{{"pluginSlug", "delay"}}, {}, context);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "plugin 'delay' is not in the installed manifest");

  const Command* show = find_command(table, "show_in_folder");
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->runs, Runs::Inline);
  // The path does not exist, yet the command still succeeds and answers null.
  auto shown = show->run(Json{{"path", (tmp() / "missing").string()}}, {}, context);
  ASSERT_TRUE(shown.ok()) << shown.error().message;
  EXPECT_EQ(shown.value(), Json(nullptr));
}

}  // namespace
}  // namespace ta::plugins
