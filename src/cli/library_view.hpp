#pragma once
// The library for one platform as the subcommands that talk to the vendor
// service see it and choose from it: the catalogue merged with the installed
// manifest by the library view's rules.

#include <optional>
#include <string>
#include <vector>

#include "account/library.hpp"
#include "account/service.hpp"
#include "cli/commands.hpp"
#include "cli/report.hpp"

namespace ta::cli {

using account::LibraryEntry;

class LibraryView {
 public:
  // Reads the catalogue and the manifest; a failure is reported and answers nothing.
  static std::optional<LibraryView> load(Report& report, const Places& places, account::Account& account,
                                         std::string platform);

  const std::vector<LibraryEntry>& entries() const { return entries_; }
  const std::string& platform() const { return platform_; }

  std::optional<std::string> available_version(const LibraryEntry& entry) const;
  bool is_beta(const LibraryEntry& entry) const;
  bool update_available(const LibraryEntry& entry) const;
  // The catalogue's entry of `slug`, never an orphan.
  const LibraryEntry* find(const std::string& slug) const;

  // What `choice` names, each once: with all or updates those of
  // `candidates` that have a release here, beta builds as well (Install All
  // takes the whole pending list), then each named slug ({slug}-beta with
  // choice.beta); a slug that names no release here is reported.
  std::vector<LibraryEntry> choose(Report& report, const InstallChoice& choice,
                                   const std::vector<LibraryEntry>& candidates) const;

 private:
  LibraryView(std::vector<LibraryEntry> entries, std::string platform)
      : entries_(std::move(entries)), platform_(std::move(platform)) {}

  std::vector<LibraryEntry> entries_;
  std::string platform_;
};

}  // namespace ta::cli
