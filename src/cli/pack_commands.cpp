/*
 * Fills a pack folder from the signed-in account's library, and installs from such a folder.
 * Export loads the account and the library, takes over what the folder already lists, and for each
 * chosen product asks for a download, checks the names and the release statement, and fetches the
 * package if need be; the list is written once, after the loop. Import reads that list and takes
 * each entry through a platform and size test, then a look at what is installed, then the install.
 * One product's or entry's failure is reported and the loop goes on.
 */
#include <algorithm>

#include "base/app_info.hpp"
#include "base/files.hpp"
#include "base/sha256.hpp"
#include "cli/account.hpp"
#include "cli/commands.hpp"
#include "cli/install_step.hpp"
#include "cli/installed.hpp"
#include "cli/library_view.hpp"
#include "cli/pack_file.hpp"
#include "plugins/history.hpp"
#include "plugins/verify.hpp"
#include "trust/release_statement.hpp"

namespace ta::cli {
namespace fs = std::filesystem;
namespace {

// Whether `path` holds a file with the digest `sha256`.
bool holds(const fs::path& path, const std::string& sha256) {
  // A file whose digest cannot be had counts as not holding it, so export goes on to download it
  // instead of failing here.
  auto digest = file_sha256(path);
  return digest && digests_match(digest.value(), sha256);
}

// The reason a listed package cannot be installed here before its digest is
// checked, or nothing.
std::optional<std::string> unusable(const PackEntry& entry, const fs::path& package) {
  // The platform is compared first because it needs no file: an entry for another platform gets
  // that reason even when its package is missing too.
  if (entry.platform != app_info::platform)
    return "the pack's package is for " + entry.platform + "; this computer takes " + std::string(app_info::platform);
  std::error_code ec;
  const auto size = fs::file_size(package, ec);
  if (ec) return "the package " + package.string() + " is missing from the pack";
  // Tells a half-copied package by its length alone, say 900 bytes where pack.json lists 1000,
  // without reading its content.
  if (size != entry.size)
    return "the package " + package.string() + " is " + std::to_string(size) + " bytes; pack.json says " +
           std::to_string(entry.size);
  return std::nullopt;
}

// Whether the entry's version is installed, recorded under its slug, with its files intact.
bool already_installed(const Places& places, const std::vector<plugins::InstalledPluginRecord>& manifest,
                       const PackEntry& entry) {
  // The record must match the entry's full slug and its version, while the verification below asks
  // for the base slug.
  const bool recorded = std::any_of(manifest.begin(), manifest.end(), [&](const auto& record) {
    return record.plugin_slug == entry.slug && record.version == entry.version;
  });
  if (!recorded) return false;
  // A record alone is not enough: when the verification fails, or ends in a status other than
  // verified_ok, the entry goes on to the install although its version is recorded.
  auto checked = plugins::verify_installed_plugin(places, plugins::base_slug(entry.slug), false);
  return checked && checked.value().status == plugins::verified_ok;
}

}  // namespace

void pack_export(Report& report, const Places& places, const trust::ReleaseKeys& keys, const std::string& folder,
                 const InstallChoice& choice, const std::string& platform) {
  auto account = signed_in_account(report, places);
  if (!account) return;
  auto library = LibraryView::load(report, places, *account, platform);
  if (!library) return;
  if (auto made = create_folders(folder); !made)
    return report.failure("pack", made.error().within("failed to create the pack folder " + folder));

  // Exporting more into a pack adds to what it lists.
  std::vector<PackEntry> listed;
  // A first export finds no pack.json, which is no failure: the list then starts empty.
  if (auto earlier = read_pack(folder)) listed = std::move(earlier.value().entries);
  // Drops what is listed under the same slug before adding the new entry. Exporting 1.1 into a
  // pack that lists 1.0 leaves 1.1 alone, at the end of the list.
  const auto list = [&listed](PackEntry entry) {
    std::erase_if(listed, [&](const PackEntry& other) { return other.slug == entry.slug; });
    listed.push_back(std::move(entry));
  };

  // With --all a pack takes beta builds only with --beta: it is made for other machines, which may want none.
  std::vector<LibraryEntry> candidates = account::browse_list(library->entries());
  if (!choice.beta) std::erase_if(candidates, [&](const LibraryEntry& entry) { return library->is_beta(entry); });
  for (const LibraryEntry& chosen : library->choose(report, choice, candidates)) {
    const account::CatalogueProduct& product = chosen.product;
    auto download = account::request_download(*account, product.product_id, platform, product.beta_only);
    if (!download) {
      report.failure(product.slug, download.error());
      continue;
    }
    const account::Download& where = download.value();
    // `size` stays 0 until the package is in the folder. Without a version from the service the
    // entry says "unknown", while the file's name is built from the absent version itself.
    PackEntry entry{.product = product.product_id,
                    .slug = product.slug,
                    .name = product.name,
                    .version = where.version.value_or("unknown"),
                    .platform = platform,
                    .beta_only = product.beta_only,
                    .sha256 = where.sha256,
                    .file = engine::package_file_name(product.slug, where.version, platform),
                    .release = where.release};
    // The slug and the version come from the service; the pack takes them as import does.
    if (auto plain = check_pack_names(entry); !plain) {
      report.failure(product.slug, plain.error());
      continue;
    }
    // Where the pack goes its statements are checked, without their expiry:
    // here, as the answer comes, they must hold now, so that a stale answer
    // cannot put an old release into a pack.
    const std::string base_slug = plugins::base_slug(entry.slug);
    // No installed version is given: the pack is for other machines, so what this one has
    // installed does not matter to the check.
    const trust::Expected fresh{.kind = "plugin",
                                .slug = base_slug,
                                .platform = platform,
                                .sha256 = entry.sha256,
                                .version = entry.version,
                                .installed_version = std::nullopt,
                                .allow_downgrade = false,
                                .now = trust::Clock::now()};
    if (auto vouched = trust::check_release(keys, entry.release, fresh); !vouched) {
      report.failure(product.slug, vouched.error());
      continue;
    }
    // Relies on check_pack_names having passed above: joined unchecked, a `file` such as "../x"
    // would lead out of the folder.
    const fs::path package = fs::path(folder) / entry.file;
    // Asked only after the statement has been checked, so a package that is already here still
    // gets a fresh entry and statement, just without the download.
    const bool unchanged = holds(package, entry.sha256);
    if (!unchanged) {
      InstallProgress progress(report, product.slug, product.name);
      auto fetched = net::download_to_file({.url = where.url,
                                            .expected_sha256 = where.sha256,
                                            .path = package,
                                            .progress = progress.transfer(),
                                            .texts = plugins::package_download_texts});
      progress.done();
      if (!fetched) {
        report.failure(product.slug, fetched.error());
        continue;
      }
    }
    std::error_code ec;
    // Taken from the file in the folder, whether it was fetched now or found there; import
    // compares the package with this number.
    entry.size = fs::file_size(package, ec);
    const Json fields{{"slug", entry.slug}, {"version", entry.version}, {"file", entry.file}};
    if (unchanged) {
      report.step("unchanged", fields, "Already in the pack: " + entry.slug + " " + entry.version);
    } else {
      report.mark_changed();
      report.detail(entry.slug + ": downloaded into " + package.string());
      report.step("exported", fields, "Exported " + entry.slug + " " + entry.version + " (" + entry.file + ")");
    }
    // Must stay last: the move empties the entry, and the messages above still read its slug,
    // version and file.
    list(std::move(entry));
  }
  // Reached even when single products failed, so that the packages that did arrive are listed. The
  // returns before the loop leave pack.json as it was.
  if (auto written = write_pack(folder, listed); !written)
    report.failure("pack", written.error().within("failed to write " + (fs::path(folder) / pack_file_name).string()));
}

void pack_import(Report& report, engine::Engine& engine, const std::string& folder, bool allow_downgrade) {
  const Places& places = engine.places();
  auto contents = read_pack(folder);
  if (!contents) return report.failure("pack", contents.error());
  // Entries that could not be read are reported up front and do not keep the others from being
  // installed.
  for (const auto& [subject, reason] : contents.value().refused)
    report.failure(subject, error(ErrorKind::Corrupt, reason));

  // Each entry is judged by what is installed when its turn comes: an entry
  // listed twice is installed once, and then unchanged.
  for (const PackEntry& entry : contents.value().entries) {
    // An interruption is noticed between entries: what earlier turns installed stays, and the rest
    // is not begun.
    if (report.interruption().interrupted()) return;
    const fs::path package = fs::path(folder) / entry.file;
    if (auto reason = unusable(entry, package)) {
      report.failure(entry.slug, error(ErrorKind::InvalidInput, *reason));
      continue;
    }
    // Loaded anew on each turn because the install of the turn before may have changed it. A
    // manifest that cannot be loaded is no single entry's fault, so it ends the import instead of
    // moving on.
    auto manifest = load_manifest_naming_it(places);
    if (!manifest) return report.failure("manifest", manifest.error());
    if (already_installed(places, manifest.value(), entry)) {
      report.step("unchanged", {{"slug", entry.slug}, {"version", entry.version}},
                  "Already installed: " + entry.slug + " " + entry.version);
      continue;
    }
    // The digest and the statement travel with the path, since the tests above looked only at the
    // platform, the size and what is installed.
    install_reported(report, engine,
                     {.source = engine::PackageFile{.path = package, .sha256 = entry.sha256},
                      .slug = entry.slug,
                      .version = entry.version,
                      .beta = entry.beta_only,
                      .platform = entry.platform,
                      .release = entry.release,
                      .allow_downgrade = allow_downgrade},
                     entry.name, plugins::change::pack_import, "tarnvale pack import --allow-downgrade");
  }
}

}  // namespace ta::cli
