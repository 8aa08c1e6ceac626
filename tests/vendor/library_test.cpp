// The library rules against the table of cases the page's tests run too.

#include "vendor/library.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace ta::vendor {
namespace {

// The table is read and parsed on the first call, and later calls return a reference to the same
// object, which lives until the program exits. TA_SOURCE_DIR has to be a string literal, because
// the path is joined to it at compile time.
const Json& rules() {
  static const Json table = Json::parse(testing::read_file(TA_SOURCE_DIR "/tests/shared/library_rules.json"));
  return table;
}

// A case without a slug or version throws here and fails its test, while a missing beta_only
// counts as false.
plugins::InstalledPluginRecord record_from_case(const Json& json) {
  plugins::InstalledPluginRecord record;
  record.plugin_slug = json.at("plugin_slug").get<std::string>();
  record.version = json.at("version").get<std::string>();
  record.beta_only = json.value("beta_only", false);
  return record;
}

// An entry as the table writes it.
Json entry_json(const LibraryEntry& entry, std::string_view platform) {
  const PlatformRelease* release = release_for(entry, platform);
  // Absent versions become explicit nulls. The expected entry must therefore spell out null too,
  // since leaving the key out would make the objects unequal.
  return {{"productId", entry.product.product_id},
          {"slug", entry.product.slug},
          {"name", entry.product.name},
          {"betaOnly", entry.product.beta_only},
          {"orphan", entry.orphan},
          {"installedVersion", entry.installed ? Json(entry.installed->version) : Json(nullptr)},
          {"availableVersion", release && release->version ? Json(*release->version) : Json(nullptr)}};
}

// Starting from an array makes an empty list compare equal to [] in the table; a default Json
// would be null and fail.
Json slugs(const std::vector<LibraryEntry>& entries) {
  Json list = Json::array();
  for (const LibraryEntry& entry : entries) list.push_back(entry.product.slug);
  return list;
}

TEST(LibraryRules, VersionsCompareAsThePageComparesThem) {
  for (const Json& c : rules().at("compareVersions")) {
    const auto a = c.at("a").get<std::string>(), b = c.at("b").get<std::string>();
    // The result must match exactly, so a negative number other than the one in the table fails
    // even though its sign agrees.
    EXPECT_EQ(compare_versions(a, b), c.at("result").get<int>()) << '"' << a << "\" against \"" << b << '"';
  }
}

TEST(LibraryRules, NamesFromSlugs) {
  for (const Json& c : rules().at("nameFromSlug"))
    EXPECT_EQ(name_from_slug(c.at("slug").get<std::string>()), c.at("name").get<std::string>());
}

TEST(LibraryRules, MergedLibrariesAndTheirLists) {
  for (const Json& c : rules().at("libraries")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    auto catalogue = catalogue_from_json({{"plugins", c.at("catalogue")}});
    // A failed assertion leaves the whole test, skipping the remaining cases, because value() is
    // needed below.
    ASSERT_TRUE(catalogue.ok()) << catalogue.error().message;
    std::vector<plugins::InstalledPluginRecord> manifest;
    for (const Json& record : c.at("manifest")) manifest.push_back(record_from_case(record));
    const std::string platform = c.at("platform").get<std::string>();

    const auto library = merge_library(catalogue.value(), manifest);
    Json entries = Json::array();
    for (const LibraryEntry& entry : library) entries.push_back(entry_json(entry, platform));
    // Arrays compare element by element, so this checks the order of the merged entries as well as
    // their contents.
    EXPECT_EQ(entries, c.at("library"));
    EXPECT_EQ(slugs(my_plugins_list(library)), c.at("myPlugins"));
    EXPECT_EQ(slugs(browse_list(library)), c.at("browse"));
    EXPECT_EQ(slugs(pending_list(library, platform)), c.at("pending"));
  }
}

TEST(LibraryRules, ACatalogueWithoutPluginsIsEmptyAndAMalformedOneIsRefused) {
  EXPECT_TRUE(catalogue_from_json(Json::object()).value().empty());
  // A null plugins value gives the same empty catalogue as a missing key.
  EXPECT_TRUE(catalogue_from_json({{"plugins", nullptr}}).value().empty());
  // The nested braces build an array holding one object, {"slug": "x"}, which has a slug but
  // neither productId nor name.
  EXPECT_EQ(catalogue_from_json({{"plugins", {{{"slug", "x"}}}}}).error().message,
            "unexpected catalogue: a product lacks its productId, slug or name");
  EXPECT_EQ(catalogue_from_json(Json::array()).error().message, "unexpected catalogue: the answer is not an object");
}

}  // namespace
}  // namespace ta::vendor
