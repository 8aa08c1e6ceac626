/*
 * Builds the merged library for one platform and picks from it what an install should take. load
 * needs both the catalogue and the manifest, and gives no view if either fails. The questions
 * about a release go to the account library with the view's platform, so callers need not pass it
 * again.
 */
#include "cli/library_view.hpp"

#include <algorithm>

#include "cli/installed.hpp"

namespace ta::cli {

std::optional<LibraryView> LibraryView::load(Report& report, const Places& places, account::Account& account,
                                             std::string platform) {
  auto catalogue = account::fetch_catalogue(account);
  if (!catalogue) {
    report.failure("catalogue", catalogue.error());
    return std::nullopt;
  }
  auto manifest = load_manifest_naming_it(places);
  if (!manifest) {
    report.failure("manifest", manifest.error());
    return std::nullopt;
  }
  return LibraryView(account::merge_library(catalogue.value(), manifest.value()), std::move(platform));
}

std::optional<std::string> LibraryView::available_version(const LibraryEntry& entry) const {
  return account::available_version(entry, platform_);
}

// A product may be beta as a whole or only in its release for this platform; with no such release
// the product's flag decides.
bool LibraryView::is_beta(const LibraryEntry& entry) const {
  const account::PlatformRelease* release = account::release_for(entry, platform_);
  return entry.product.beta_only || (release && release->beta_only);
}

bool LibraryView::update_available(const LibraryEntry& entry) const {
  return account::update_available(entry, platform_);
}

// The answer points into entries_ and must not outlive them. Orphans are passed over, so a named
// install cannot pick a product the catalogue no longer has.
const LibraryEntry* LibraryView::find(const std::string& slug) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const LibraryEntry& entry) {
    return !entry.orphan && entry.product.slug == slug;
  });
  return found == entries_.end() ? nullptr : &*found;
}

std::vector<LibraryEntry> LibraryView::choose(Report& report, const InstallChoice& choice,
                                              const std::vector<LibraryEntry>& candidates) const {
  std::vector<LibraryEntry> chosen;
  // The first entry of a slug stays, so one named as well as covered by all or updates is
  // installed once.
  const auto take = [&](const LibraryEntry& entry) {
    const bool taken = std::any_of(chosen.begin(), chosen.end(),
                                   [&](const LibraryEntry& other) { return other.product.slug == entry.product.slug; });
    if (!taken) chosen.push_back(entry);
  };
  // When both are set, all wins and the update test is skipped.
  if (choice.all || choice.updates) {
    for (const LibraryEntry& entry : candidates)
      if (available_version(entry) && (choice.all || update_available(entry))) take(entry);
  }
  for (const std::string& slug : choice.slugs) {
    // With choice.beta "echo" becomes "echo-beta", while "echo-beta" stays as it is. Errors below
    // use this final name.
    const std::string wanted = choice.beta && !slug.ends_with("-beta") ? slug + "-beta" : slug;
    const LibraryEntry* found = find(wanted);
    // A bad slug does not end the loop; the others are still chosen.
    if (!found)
      report.failure(wanted, error(ErrorKind::NotFound, "not in the catalogue (see `tarnvale list`)"));
    else if (!available_version(*found))
      report.failure(wanted, error(ErrorKind::NotFound, "No release for this platform yet"));
    else
      take(*found);
  }
  return chosen;
}

}  // namespace ta::cli
