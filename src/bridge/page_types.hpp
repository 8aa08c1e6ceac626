#pragma once
// How the page's TypeScript names the values commands answer and channels
// carry: each native type's page type, and the interface of each record as
// its fields() declare it.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/record.hpp"
#include "net/download.hpp"
#include "plugins/disk_use.hpp"
#include "plugins/install.hpp"
#include "plugins/manifest.hpp"
#include "plugins/paused.hpp"
#include "plugins/previous_versions.hpp"
#include "plugins/settings.hpp"
#include "plugins/uninstall.hpp"
#include "plugins/verify.hpp"
#include "trust/release_statement.hpp"
#include "update/install_location.hpp"
#include "update/update_check.hpp"

namespace ta::bridge {

// A record's interface name on the page and the doc comment above it.
struct PageRecord {
  std::string_view name;
  std::string_view doc = {};
};

template <class T>
constexpr PageRecord page_record{};

template <>
inline constexpr PageRecord page_record<plugins::InstalledPluginRecord>{
    "InstalledPluginRecord",
    "One installed-manifest record; `installed_at` is ISO 8601 UTC with milliseconds and a trailing Z."};
template <>
inline constexpr PageRecord page_record<plugins::InstallPaths>{
    "InstallPaths", "The plug-in folders that apply; each list holds one folder."};
template <>
inline constexpr PageRecord page_record<plugins::InstallResult>{"InstallResult"};
template <>
inline constexpr PageRecord page_record<net::DownloadProgress>{"DownloadProgress",
                                                               "One message per received chunk of a download."};
template <>
inline constexpr PageRecord page_record<plugins::InstallStatus>{
    "InstallStatus", "Where an installation is; the fields of other phases are null."};
template <>
inline constexpr PageRecord page_record<plugins::PausedInstall>{
    "PausedInstall", "A kept partial package; `pausedAt` is ISO 8601 UTC with milliseconds and a trailing Z."};
template <>
inline constexpr PageRecord page_record<plugins::FreeSpace>{
    "FreeSpace", "Free bytes for the download cache and the plug-in folders in use."};
template <>
inline constexpr PageRecord page_record<plugins::DiskUse>{
    "DiskUse",
    "Bytes the manager's own copies take: downloaded packages, their unpacked copies, paused downloads, previous "
    "versions."};
template <>
inline constexpr PageRecord page_record<plugins::VerifyProgress>{
    "VerifyProgress", "A deep check's progress: files and bytes read, of the totals."};
template <>
inline constexpr PageRecord page_record<plugins::BundleCheck>{
    "BundleCheck",
    "What differs in one installed bundle from its receipt; paths are relative to the bundle, \"\" is the bundle "
    "itself."};
template <>
inline constexpr PageRecord page_record<plugins::VerifyReport>{
    "VerifyReport",
    "An installed plug-in's files against its receipt; `bundles` is empty when the status is \"unknown\"."};
template <>
inline constexpr PageRecord page_record<plugins::PreviousVersion>{"PreviousVersion",
                                                                  "A plug-in's kept previous version."};
template <>
inline constexpr PageRecord page_record<plugins::PathSize>{"PathSize", "A path and the bytes it takes."};
template <>
inline constexpr PageRecord page_record<plugins::UninstallPreview>{"UninstallPreview",
                                                                   "What uninstalling a plug-in removes."};
template <>
inline constexpr PageRecord page_record<update::ManagerUpdateInfo>{"ManagerUpdateInfo"};
template <>
inline constexpr PageRecord page_record<update::AppInstallInfo>{"AppInstallInfo"};

// The records the page's types declare, in the order they are written.
using PageRecords =
    std::tuple<plugins::InstalledPluginRecord, plugins::InstallPaths, plugins::InstallResult, net::DownloadProgress,
               plugins::InstallStatus, plugins::PausedInstall, plugins::FreeSpace, plugins::DiskUse,
               plugins::VerifyProgress, plugins::BundleCheck, plugins::VerifyReport, plugins::PreviousVersion,
               plugins::PathSize, plugins::UninstallPreview, update::ManagerUpdateInfo, update::AppInstallInfo>;

// A native answer the page tells apart from other failures, exported to the
// page under `name` so that its text is written once.
struct PageText {
  std::string_view name;
  std::string_view text;
  std::string_view doc;
};

// The answer texts the page's types export, in the order they are written.
inline constexpr PageText page_texts[] = {
    {"INSTALL_CANCELLED", plugins::installation_cancelled, "A cancelled installation's answer."},
    {"INSTALL_PAUSED", plugins::installation_paused, "A paused installation's answer; what it downloaded is kept."},
    {"NO_KEPT_PACKAGE", plugins::no_kept_package,
     "A repair's answer when the download cache holds no package of the installed version."},
    {"RELEASE_REFUSED", trust::release_refused,
     "The lead of an answer refusing a release the maker's keys do not vouch for: \"{lead}: {why}\"."},
    {"OLDER_THAN_INSTALLED", trust::older_than_installed,
     "The lead of a refusal that the user may lift by choosing the downgrade (`allowDowngrade`)."},
};

namespace detail {
template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;
template <class T>
constexpr bool is_vector = false;
template <class T>
constexpr bool is_vector<std::vector<T>> = true;
}  // namespace detail

// The page's type of a value written by to_json; void is a command's null
// answer, JSON built by hand is of a shape the page does not know, and a
// named enum is the union of its names.
template <class T>
std::string page_type() {
  if constexpr (std::is_void_v<T>)
    return "null";
  else if constexpr (std::is_same_v<T, Json>)
    return "unknown";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else if constexpr (std::is_arithmetic_v<T>)
    return "number";
  else if constexpr (detail::is_optional<T>)
    return page_type<typename T::value_type>() + " | null";
  else if constexpr (detail::is_vector<T>)
    return page_type<typename T::value_type>() + "[]";
  else if constexpr (NamedEnum<T>) {
    // The union of the names the enum is written as.
    std::string names;
    for (std::string_view name : enum_names(T{})) names += (names.empty() ? "" : " | ") + Json(name).dump();
    return names;
  } else {
    static_assert(!page_record<T>.name.empty(), "a record the page receives needs its page_record name");
    return std::string(page_record<T>.name);
  }
}

template <class Record, class T>
std::string page_type(const Field<Record, T>& field) {
  return field.page_type.empty() ? page_type<T>() : std::string(field.page_type);
}

// The record's TypeScript interface, exported, with its doc comment.
template <FieldRecord Record>
std::string page_interface() {
  const PageRecord& record = page_record<Record>;
  std::string text;
  if (!record.doc.empty()) text += "/** " + std::string(record.doc) + " */\n";
  text += "export interface " + std::string(record.name) + " {\n";
  std::apply(
      [&](const auto&... fields) {
        ((text += "  " + std::string(fields.key) + ": " + page_type(fields) + ";\n"), ...);
      },
      Record::fields());
  return text + "}\n";
}

}  // namespace ta::bridge
