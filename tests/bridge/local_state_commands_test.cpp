// The local-state commands as the bridge runs them: arguments checked by the
// table, then the body.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.hpp"
#include "bridge/registry.hpp"
#include "support/temp_env.hpp"

namespace ta::bridge {
namespace {

namespace fs = std::filesystem;

// Runs the commands that keep settings and the installed list, and compares their answers as JSON
// text with what lies in the data folder. call looks a command up by name, lets it check the
// arguments and then runs it on an engine made for that one call. Nothing is carried over in
// memory between two calls, so a value that a later call reports has been through config.json or
// installed.json. Refusals come back as text with "error: " in front, which lets the tests compare
// answers and errors in the same way.
class LocalStateCommands : public ta::testing::IsolatedTest {
 protected:
  fs::path data_dir() const { return home() / "Library/Application Support/TarnvaleAudio/Manager"; }

  // The answer's JSON text, or the error text prefixed with "error: ".
  std::string call(std::string_view name, const Json& args) {
    // An unknown name gives "not found" without the "error: " prefix, so a misspelt command in a
    // test cannot pass for a refusal.
    const Command* command = find_command(command_table(), name);
    if (!command) return "not found";
    // The check comes before the engine is made, so a refused argument ends the call before the
    // command's body can read or write a file.
    if (auto refused = command->check(args)) return "error: " + *refused;
    engine::Engine engine{places()};
    Context context{engine};
    // The null argument stands where a channel factory goes; the commands called here report no
    // progress.
    auto answer = command->run(args, nullptr, context);
    return answer ? answer.value().dump() : "error: " + answer.error().message;
  }
};

TEST_F(LocalStateCommands, SaveReportRecordAndList) {
  // A null folder means the default: the next answer has "/v" for VST3 but the folder under the
  // test's home for AU.
  EXPECT_EQ(call("set_custom_install_paths", {{"vst3Path", "/v"}, {"auPath", nullptr}}), "null");
  const std::string au = (home() / "Library/Audio/Plug-Ins/Components").string();
  EXPECT_EQ(call("get_default_install_paths", Json::object()), R"({"vst3":["/v"],"au":[")" + au + "\"]}");

  // Both keys are optional.
  EXPECT_EQ(call("set_custom_install_paths", Json::object()), "null");
  // Leaving a key out counts as null, so this call has also cleared the "/v" saved above. Both
  // keys are still written to the file.
  EXPECT_EQ(ta::testing::read_file(data_dir() / "config.json"),
            "{\n  \"custom_vst3_path\": null,\n  \"custom_au_path\": null\n}");

  // The entry has no beta_only. It is accepted and comes back with "beta_only":false at its end.
  const Json entry = {{"plugin_slug", "warm-comp"},
                      {"version", "1.2.0"},
                      {"installed_at", "2024-05-01T10:00:00Z"},
                      {"install_paths", {"/v/Warm.vst3"}},
                      {"package_path", "/t/warm.zip"}};
  EXPECT_EQ(call("upsert_installed_plugin", {{"entry", entry}}), "null");
  EXPECT_EQ(call("get_installed_manifest", Json::object()),
            R"([{"plugin_slug":"warm-comp","version":"1.2.0","installed_at":"2024-05-01T10:00:00Z",)"
            R"("install_paths":["/v/Warm.vst3"],"package_path":"/t/warm.zip","beta_only":false}])");
}

TEST_F(LocalStateCommands, TheKeepSettingAndTheFoldersAreSavedWithoutLosingEachOther) {
  // With no config.json yet the setting reads as true. That is why the test turns it off before
  // saving the folders: a lost setting would show as true again.
  EXPECT_EQ(call("get_keep_previous_version", Json::object()), "true");
  EXPECT_EQ(call("set_keep_previous_version", {{"keep", "no"}}),
            "error: invalid args `keep` for command `set_keep_previous_version`: expected a boolean, found a string");
  EXPECT_EQ(call("set_keep_previous_version", {{"keep", false}}), "null");
  // Both settings share config.json, so saving the folders has to write back the false set just
  // before.
  EXPECT_EQ(call("set_custom_install_paths", {{"vst3Path", "/v"}, {"auPath", nullptr}}), "null");
  EXPECT_EQ(call("get_keep_previous_version", Json::object()), "false");
  EXPECT_EQ(call("set_keep_previous_version", {{"keep", true}}), "null");
  // Seventeen characters reach the first letter of "au" and stop short of the AU folder, whose
  // path depends on the test's home.
  EXPECT_EQ(call("get_default_install_paths", Json::object()).substr(0, 17), R"({"vst3":["/v"],"a)");
  EXPECT_EQ(call("get_keep_previous_version", Json::object()), "true");
}

TEST_F(LocalStateCommands, RelativeCustomFolderIsRefusedWithItsText) {
  // The "~" is not expanded, so this path does not start with "/" and counts as relative. The text
  // is given back as it was typed.
  EXPECT_EQ(call("set_custom_install_paths", {{"vst3Path", "~/Plugins"}, {"auPath", nullptr}}),
            R"(error: custom VST3 folder must be an absolute path (starting with "/"): ~/Plugins)");
  EXPECT_FALSE(fs::exists(data_dir() / "config.json"));
}

TEST_F(LocalStateCommands, BadArgumentsAreRefusedBeforeAnyFileIsRead) {
  // A manifest that cannot be parsed shows how far a call got. If the body ran, the answer would
  // be a parse error, so an "invalid args" answer proves that the check came first.
  const std::string corrupt = "[{";
  ta::testing::write_file(data_dir() / "installed.json", corrupt);

  const Json complete = {{"plugin_slug", "a"},  {"version", "1"},
                         {"installed_at", "t"}, {"install_paths", Json::array()},
                         {"package_path", "p"}, {"beta_only", true}};
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  const std::string lead = "error: invalid args `entry` for command `upsert_installed_plugin`: ";
  // Each copy is spoilt in one place, so the error expected for it can come from that place alone.
  Json without_version = complete, mistyped_flag = complete, paths_not_list = complete;
  without_version.erase("version");
  // A number is not taken for a boolean, not even 1 for true.
  mistyped_flag["beta_only"] = 1;
  paths_not_list["install_paths"] = "/x";
  const Case cases[] = {
      {"no entry", {{"record", complete}}, lead + "missing required key"},
      {"entry null", {{"entry", nullptr}}, lead + "expected a record object"},
      {"without version", {{"entry", without_version}}, lead + "missing field `version`"},
      {"mistyped beta flag", {{"entry", mistyped_flag}}, lead + "field `beta_only` must be true or false"},
      {"paths not a list", {{"entry", paths_not_list}}, lead + "field `install_paths` must be a list of strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("upsert_installed_plugin", c.args), c.error);
  }
  // A good entry gets as far as the manifest, which is then refused.
  EXPECT_EQ(call("upsert_installed_plugin", {{"entry", complete}}),
            "error: failed to parse installed manifest: parse error at line 1, column 3: syntax error while parsing "
            "object key - unexpected end of input; expected string literal");
  // A manifest that cannot be parsed is left byte for byte as it was, and the new entry does not
  // replace it.
  EXPECT_EQ(ta::testing::read_file(data_dir() / "installed.json"), corrupt);

  EXPECT_EQ(call("set_custom_install_paths", {{"vst3Path", 3}}),
            "error: invalid args `vst3Path` for command `set_custom_install_paths`: expected a string or null, "
            "found a number");
  // The refused folder setting has not created the file either.
  EXPECT_FALSE(fs::exists(data_dir() / "config.json"));
}

}  // namespace
}  // namespace ta::bridge
