// The page's command types are generated from the registry; this keeps the
// committed copy in step with it.

#include <gtest/gtest.h>

#include "bridge/registry.hpp"
#include "support/temp_env.hpp"

namespace ta::bridge {
namespace {

// Compares the TypeScript that the registry generates for the page with the text the page is built
// on. page_command_types writes the whole table, page_interface one record type, and to_json the
// values that travel at run time, so the tests hold the declared types and the sent values to the
// same names. The comparisons are of exact text: a new command, a renamed field or a changed order
// fails here until the expected text or the committed file follows.
TEST(PageCommandTypes, CommittedFileMatchesTheRegistry) {
  const std::string committed = ta::testing::read_file(TA_SOURCE_DIR "/ui/src/lib/commandTable.ts");
  EXPECT_EQ(committed, page_command_types(command_table()))
      << "ui/src/lib/commandTable.ts is out of date: run `make command-types`";
}

// The page imports the answers it branches on rather than writing them again.
TEST(PageCommandTypes, TheAnswersThePageBranchesOnAreExported) {
  // These three texts are what the page compares an install's error with, so the check covers the
  // text itself as well as the constant's name.
  const std::string types = page_command_types(command_table());
  for (const char* exported : {"export const INSTALL_CANCELLED = \"installation cancelled\";\n",
                               "export const INSTALL_PAUSED = \"installation paused\";\n",
                               "export const NO_KEPT_PACKAGE = \"no kept package of the installed version\";\n"})
    EXPECT_NE(types.find(exported), std::string::npos) << exported;
}

TEST(PageCommandTypes, ArgumentsAppearInRequestOrderWithTheirKinds) {
  const Command* install = find_command(command_table(), "download_and_install_plugin");
  // An assertion and not an expectation, because the loop below follows the pointer.
  ASSERT_NE(install, nullptr);
  std::vector<std::string> declared;
  // "?" says that the key may be missing, "| null" that the value may be null, and the two are
  // independent. version must be sent but may be null, onStatus may be missing but not null, and
  // allowDowngrade may be either.
  for (const ArgInfo& arg : install->args)
    declared.push_back(std::string(arg.key) + (arg.may_be_left_out ? "?: " : ": ") + std::string(arg.page_type));
  EXPECT_EQ(declared,
            (std::vector<std::string>{"url: string", "expectedSha256: string", "filename: string", "pluginSlug: string",
                                      "version: string | null", "onProgress: Channel<DownloadProgress>",
                                      "onStatus?: Channel<InstallStatus>", "releaseStatement?: string | null",
                                      "releaseSignature?: string | null", "allowDowngrade?: boolean | null"}));
  // The groups in the message add up to the number: 16 + 5 + 4 + 4 + 2 + 1 + 1 = 33. A command
  // added to the table needs both changed, which makes opening it to the page a deliberate step.
  EXPECT_EQ(command_table().size(), 33u)
      << "the page may call exactly the sixteen first commands, the five that stop, list and discard installs, the "
         "four of disk use, the four of verify, repair and revert, the two of the keep setting, the uninstall "
         "preview and the support log";
}

TEST(PageCommandTypes, RecordsAndResultsTakeTheirTypesFromTheNativeTypes) {
  // This type has no description line, while the two below begin with one that is passed on as a
  // doc comment.
  EXPECT_EQ(page_interface<plugins::InstallResult>(),
            "export interface InstallResult {\n"
            "  mode: \"installed\" | \"downloaded\";\n"
            "  downloaded_path: string;\n"
            "  installed_paths: string[];\n"
            "}\n");
  // percent and total_bytes may be null, but received_bytes is a plain number in every message.
  EXPECT_EQ(page_interface<net::DownloadProgress>(),
            "/** One message per received chunk of a download. */\n"
            "export interface DownloadProgress {\n"
            "  percent: number | null;\n"
            "  received_bytes: number;\n"
            "  total_bytes: number | null;\n"
            "}\n");
  // The phase is an enum: the page's type is the union of its names.
  EXPECT_EQ(page_interface<plugins::InstallStatus>(),
            "/** Where an installation is; the fields of other phases are null. */\n"
            "export interface InstallStatus {\n"
            "  phase: \"downloading\" | \"retrying\" | \"verifying\" | \"waiting\" | \"unpacking\" | \"installing\";\n"
            "  seconds: number | null;\n"
            "  entriesDone: number | null;\n"
            "  entriesTotal: number | null;\n"
            "  bytesDone: number | null;\n"
            "  bytesTotal: number | null;\n"
            "  bundle: string | null;\n"
            "}\n");
  // One command for each shape of answer: nothing, a list of texts, a list of records, and a
  // record that may be null.
  for (auto [name, result] : {std::pair{"frontend_log", "null"}, std::pair{"uninstall_plugin", "string[]"},
                              std::pair{"get_installed_manifest", "InstalledPluginRecord[]"},
                              std::pair{"check_manager_update", "ManagerUpdateInfo | null"}}) {
    const Command* command = find_command(command_table(), name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->result_page_type, result) << name;
  }
}

// Each phase leaves for the page as its name, the other phases' fields null.
TEST(PageCommandTypes, AStatusIsWrittenWithItsPhaseByName) {
  using plugins::InstallPhase;
  // Written out by hand, so a phase added to the enum must be added here and to the union above.
  const std::pair<InstallPhase, const char*> phases[] = {
      {InstallPhase::downloading, "downloading"}, {InstallPhase::retrying, "retrying"},
      {InstallPhase::verifying, "verifying"},     {InstallPhase::waiting, "waiting"},
      {InstallPhase::unpacking, "unpacking"},     {InstallPhase::installing, "installing"},
  };
  // The designated initialiser sets the phase alone, and the fields left unset must appear as null
  // and not be left out. The keys are expected in the order of the fields, not of the alphabet, so
  // Json has to keep the order they were added in.
  for (const auto& [phase, name] : phases)
    EXPECT_EQ(to_json(plugins::InstallStatus{.phase = phase}).dump(),
              std::string(R"({"phase":")") + name +
                  R"(","seconds":null,"entriesDone":null,"entriesTotal":null,"bytesDone":null,"bytesTotal":null,)"
                  R"("bundle":null})");
  // A field that is set takes its place among the nulls without moving the others.
  EXPECT_EQ(to_json(plugins::InstallStatus{.phase = InstallPhase::installing, .bundle = "Delay.vst3"}).dump(),
            R"({"phase":"installing","seconds":null,"entriesDone":null,"entriesTotal":null,"bytesDone":null,)"
            R"("bytesTotal":null,"bundle":"Delay.vst3"})");
}

}  // namespace
}  // namespace ta::bridge
