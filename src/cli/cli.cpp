#include "cli/cli.hpp"

#include <CLI/CLI.hpp>

#include <optional>
#include <set>

#include "base/json.hpp"
#include "base/record.hpp"
#include "base/text.hpp"
#include "plugins/manifest.hpp"
#include "plugins/settings.hpp"
#include "plugins/uninstall.hpp"
#include "plugins/verify.hpp"

namespace ta::cli {
namespace {

// Writes what the program reports: lines for people, or with --json one JSON
// object per line for each event and a final "result".
class Report {
 public:
  Report(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  bool json = false;

  // One event: `fields` for programs, `line` for people.
  void event(std::string_view name, Json fields, const std::string& line) {
    if (json) {
      Json object{{"event", name}};
      object.update(fields);
      out_ << object.dump() << '\n';
    } else {
      out_ << line << '\n';
    }
  }

  // A failure of one item: the same text the window shows.
  void failure(std::string_view subject, const std::string& text) {
    failed_ = true;
    if (json)
      out_ << Json{{"event", "error"}, {"subject", subject}, {"message", text}}.dump() << '\n';
    else
      err_ << subject << ": " << text << '\n';
  }

  void mark_failed() { failed_ = true; }

  int finish() {
    const int code = failed_ ? some_failed : all_done;
    if (json) out_ << Json{{"event", "result"}, {"exitCode", code}}.dump() << '\n';
    return code;
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool failed_ = false;
};

std::string folder_text(const std::filesystem::path& folder) { return to_display_text(folder.string()); }

// folders [--vst3 DIR] [--au DIR]: shows the plug-in folders, or sets the
// custom ones by the rules of Settings ("" returns to the standard folder).
void folders(Report& report, const std::optional<std::string>& vst3, const std::optional<std::string>& au) {
  if (vst3 || au) {
    plugins::ManagerConfig config = plugins::load_config();
    const auto chosen = [](const std::string& folder) {
      return folder.empty() ? std::nullopt : std::optional<std::string>(folder);
    };
    if (vst3) config.custom_vst3_path = chosen(*vst3);
    if (au) config.custom_au_path = chosen(*au);
    if (auto saved = plugins::save_config(config); !saved) return report.failure("folders", saved.error().message);
  }
  auto shown = plugins::plugin_folders();
  if (!shown) return report.failure("folders", shown.error().message);
  const std::string vst3_folder = folder_text(shown.value().vst3), au_folder = folder_text(shown.value().au);
  report.event("folders", {{"vst3", vst3_folder}, {"au", au_folder}},
               "VST3 folder: " + vst3_folder + "\nAU folder:   " + au_folder);
}

// The slugs the plug-ins' files are kept under, of the given ones or of every
// installed record, each once, in the order given.
std::vector<std::string> file_slugs(const std::vector<std::string>& given, Report& report) {
  std::vector<std::string> slugs;
  if (given.empty()) {
    auto manifest = plugins::load_manifest();
    if (!manifest) {
      report.failure("verify", manifest.error().message);
      return slugs;
    }
    for (const auto& record : manifest.value()) slugs.push_back(record.plugin_slug);
  } else {
    slugs = given;
  }
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& slug : slugs)
    if (seen.insert(plugins::base_slug(slug)).second) unique.push_back(plugins::base_slug(slug));
  return unique;
}

std::string status_text(const std::string& status) {
  if (status == plugins::verified_ok) return "intact";
  if (status == plugins::verified_missing) return "files missing";
  if (status == plugins::verified_modified) return "files changed";
  return "no record of its files";
}

// verify [SLUG...] [--deep]: each plug-in's files against its receipt; a
// damaged one counts as failed.
void verify(Report& report, const std::vector<std::string>& given, bool deep) {
  for (const std::string& slug : file_slugs(given, report)) {
    auto checked = plugins::verify_installed_plugin(slug, deep);
    if (!checked) {
      report.failure(slug, checked.error().message);
      continue;
    }
    const plugins::VerifyReport& result = checked.value();
    std::string line = slug + ": " + status_text(result.status);
    for (const plugins::BundleCheck& bundle : result.bundles) {
      for (const auto& [label, paths] : {std::pair{"missing", &bundle.missing}, std::pair{"changed", &bundle.changed},
                                         std::pair{"added", &bundle.added}})
        for (const std::string& path : *paths)
          line += "\n  " + std::string(label) + ": " + bundle.path + (path.empty() ? "" : "/" + path);
    }
    Json fields = to_json(result);
    fields["slug"] = slug;
    report.event("verified", fields, line);
    if (result.status == plugins::verified_missing || result.status == plugins::verified_modified) report.mark_failed();
  }
}

// uninstall SLUG...: each as the window's Uninstall does.
void uninstall(Report& report, const std::vector<std::string>& slugs) {
  for (const std::string& slug : slugs) {
    auto removed = plugins::uninstall(slug);
    if (!removed) {
      report.failure(slug, removed.error().message);
      continue;
    }
    std::string line = "uninstalled " + slug;
    for (const std::string& path : removed.value()) line += "\n  removed " + path;
    report.event("uninstalled", {{"slug", slug}, {"removed", removed.value()}}, line);
  }
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Report report(out, err);
  CLI::App app("Installs, checks and removes Tarnvale Audio plug-ins without the window.", "tarnvale");
  app.require_subcommand(1);
  app.add_flag("--json", report.json, "One JSON object per line for every event, then the result");
  app.footer(
      "Exit codes: 0 all done, 1 some failed, 2 usage, 3 sign-in needed or refused, 4 no connection.\n"
      "The window and this program share the settings, the installed plug-ins and their locks.");

  std::optional<std::string> vst3, au;
  CLI::App* folders_command = app.add_subcommand("folders", "Show the plug-in folders, or set the custom ones");
  folders_command->add_option("--vst3", vst3,
                              "The folder VST3 bundles go to (an absolute path; \"\" for the standard one)");
  folders_command->add_option("--au", au, "The folder Audio Units go to (an absolute path; \"\" for the standard one)");

  std::vector<std::string> verify_slugs;
  bool deep = false;
  CLI::App* verify_command =
      app.add_subcommand("verify", "Check installed plug-ins' files against what their install put in place");
  verify_command->add_option("SLUG", verify_slugs, "The plug-ins to check (all installed ones when none)");
  verify_command->add_flag("--deep", deep, "Read every file and compare its SHA-256 too");

  std::vector<std::string> uninstall_slugs;
  CLI::App* uninstall_command = app.add_subcommand("uninstall", "Remove installed plug-ins and their records");
  uninstall_command->add_option("SLUG", uninstall_slugs, "The plug-ins to remove, as `list` names them")->required();

  for (CLI::App* command : {folders_command, verify_command, uninstall_command}) command->fallthrough();

  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& failure) {
    const int code = app.exit(failure, out, err);
    return code == 0 ? all_done : usage_error;
  }

  if (*folders_command) folders(report, vst3, au);
  if (*verify_command) verify(report, verify_slugs, deep);
  if (*uninstall_command) uninstall(report, uninstall_slugs);
  return report.finish();
}

}  // namespace ta::cli
