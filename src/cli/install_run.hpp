#pragma once
// Installs from the vendor service as the window's Install All does: one
// package downloads while the one before it unpacks and places.

#include <string>
#include <string_view>
#include <vector>

#include "account/service.hpp"
#include "cli/library_view.hpp"
#include "cli/report.hpp"
#include "engine/engine.hpp"

namespace ta::cli {

// What a run of installs is for.
struct InstallRunOptions {
  std::string_view action = {};  // as the history notes each (see install_noted)
  bool allow_downgrade = false;  // a release older than the installed one may replace it
};

// What a run of installs did; its failures are the report's.
struct InstallTally {
  int installed = 0;
  int paused = 0;
};

// Installs `entries` from the service through `engine`, each on a thread of its own. The next
// one starts (asks the service for its download and downloads) once the one
// before has its package and the one before that has ended, unless the disks
// would not hold both by the window's estimate (three times the catalogue's
// package sizes against the least free space); the placement turn keeps two
// from unpacking or placing at once. The main thread is the report's only
// writer: with --json every progress and phase event goes out as it comes, on
// a terminal the line of the earliest running install is drawn, and each
// install's end is reported in the entries' order. Once the run is
// interrupted no further install starts. A release refused for being older
// than the installed one is told to install by name with --allow-downgrade.
InstallTally install_in_turn(Report& report, engine::Engine& engine, account::Account& account,
                             const std::vector<LibraryEntry>& entries, const std::string& platform,
                             const InstallRunOptions& options = {});

}  // namespace ta::cli
