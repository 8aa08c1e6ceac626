#pragma once
// Checking the installed bundles of a plug-in against its receipt: what is
// missing, changed or added since the installation placed them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/places.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "base/sink.hpp"

namespace ta::plugins {

// A deep check's progress: files and bytes read, of the totals.
struct VerifyProgress {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;

  static constexpr auto fields() {
    return std::tuple{
        field("filesDone", &VerifyProgress::files_done), field("filesTotal", &VerifyProgress::files_total),
        field("bytesDone", &VerifyProgress::bytes_done), field("bytesTotal", &VerifyProgress::bytes_total)};
  }
};

// What differs in one bundle; paths below the bundle, "" the bundle itself.
struct BundleCheck {
  std::string path;
  std::vector<std::string> missing;
  std::vector<std::string> changed;
  std::vector<std::string> added;

  static constexpr auto fields() {
    return std::tuple{field("path", &BundleCheck::path), field("missing", &BundleCheck::missing),
                      field("changed", &BundleCheck::changed), field("added", &BundleCheck::added)};
  }
};

inline constexpr std::string_view verified_ok = "ok";
inline constexpr std::string_view verified_modified = "modified";
inline constexpr std::string_view verified_missing = "missing";
inline constexpr std::string_view verified_unknown = "unknown";

struct VerifyReport {
  std::string status;  // "missing" over "modified" over "ok"; "unknown" without a receipt
  std::vector<BundleCheck> bundles;

  static constexpr auto fields() {
    return std::tuple{field("status", &VerifyReport::status, R"("ok" | "modified" | "missing" | "unknown")"),
                      field("bundles", &VerifyReport::bundles)};
  }
};

// Whether the check found files missing or changed: the damage Repair puts back.
inline bool is_damaged(const VerifyReport& report) {
  return report.status == verified_missing || report.status == verified_modified;
}

// Compares every bundle the plug-in's receipt lists with what is at its path
// now. The quick check compares each entry's type, mode and a file's size;
// `deep` also reads every file whose size still matches and compares its
// SHA-256, telling VerifyProgress on `progress` (when given) as it reads.
// Symbolic links are compared as links, never followed. A file that cannot be
// read counts as changed. A receipt that names anything but bundles is
// damaged: nothing is looked at. A placing record (placing_record.hpp) that
// no running installation holds makes the plug-in "modified" at least, each
// bundle it lists that the receipt does not and that is on disk listed as
// added (""). Errors: those of read_receipt, read_placing_record and
// RecordedBundle::check, "failed to read {path}: {error}".
Result<VerifyReport> verify_installed_plugin(const Places& places, std::string_view plugin_slug, bool deep,
                                             Sink<VerifyProgress>* progress = nullptr);

}  // namespace ta::plugins
