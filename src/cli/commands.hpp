#pragma once
// The subcommands of the `tarnvale` program, each reporting through a Report.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/report.hpp"
#include "engine/engine.hpp"

namespace ta::cli {

// login --email E: the password from $TARNVALE_PASSWORD, else the first line
// of standard input (`password_input`), never an argument.
void login(Report& report, const Places& places, const std::string& email, std::istream& password_input);
void logout(Report& report, const Places& places);
// The signed-in user, the platform, the plug-in folders and the manager's version.
void status(Report& report, const Places& places);

// folders [--vst3 DIR] [--au DIR]: shows the plug-in folders, or sets the
// custom ones by the rules of Settings ("" returns to the standard folder).
void folders(Report& report, const Places& places, const std::optional<std::string>& vst3,
             const std::optional<std::string>& au);

// The library as the window shows it: the catalogue merged with what is installed.
void list(Report& report, const Places& places);

// Which plug-ins `install` takes.
struct InstallChoice {
  std::vector<std::string> slugs;  // as `list` names them
  bool all = false;                // everything not installed or out of date, beta builds too
  bool updates = false;            // installed ones with a newer release, beta builds too
  bool beta = false;               // with slugs: their beta builds (pack export: with all, beta builds too)
  bool allow_downgrade = false;    // with slugs: a release older than the installed one may replace it
};
void install(Report& report, engine::Engine& engine, const InstallChoice& choice);

// pack export DIR [SLUG... | --all] [--beta] [--platform P]: downloads the
// chosen plug-ins' packages for the platform into the folder, each checked
// against its SHA-256, and lists them in its pack.json beside what it holds,
// each with the maker's statement its download came with. With release keys,
// a package whose statement does not vouch for it now is left out, refused.
void pack_export(Report& report, const Places& places, const trust::ReleaseKeys& keys, const std::string& folder,
                 const InstallChoice& choice, const std::string& platform);

// pack import DIR [--allow-downgrade]: installs each package the pack lists,
// after checking it (and, with release keys, its statement, however old),
// without the network or a sign-in, and records it as the window does.
// `allow_downgrade`: a package older than the installed version goes in too.
void pack_import(Report& report, engine::Engine& engine, const std::string& folder, bool allow_downgrade);

// verify [SLUG...] [--deep]: each plug-in's files against its receipt; a
// damaged one counts as failed.
void verify(Report& report, const Places& places, const std::vector<std::string>& slugs, bool deep);

// repair [SLUG...] [--deep]: installs again each given plug-in (each damaged
// one when none is given, found by verify's quick or `deep` check), from its
// kept package when it can, else from the service.
void repair(Report& report, engine::Engine& engine, const std::vector<std::string>& slugs, bool deep);

// uninstall SLUG...: each as the window's Uninstall does.
void uninstall(Report& report, engine::Engine& engine, const std::vector<std::string>& slugs);

// history [-n N]: the last `count` changes the window and the program made
// to plug-ins, newest last.
void history(Report& report, const engine::Engine& engine, std::size_t count);

// The installed plug-ins' slugs, one a line, for the completion scripts: only
// those made of letters, digits and ".-_+", so that a shell finds nothing in
// them to expand; nothing when the manifest cannot be read.
void installed_slugs(const Places& places, std::ostream& out);

}  // namespace ta::cli
