// The library rules against the table of cases the page's tests run too.

#include "account/library.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace ta::account {
namespace {

const Json& rules() {
  static const Json table = Json::parse(testing::read_file(TA_SOURCE_DIR "/tests/shared/library_rules.json"));
  return table;
}

plugins::InstalledPluginRecord record_from_case(const Json& json) {
  plugins::InstalledPluginRecord record;
  record.plugin_slug = json.at("plugin_slug").get<std::string>();
  record.version = json.at("version").get<std::string>();
  record.beta_only = json.value("beta_only", false);
  return record;
}

Json slugs(const std::vector<LibraryEntry>& entries) {
  Json list = Json::array();
  for (const LibraryEntry& entry : entries) list.push_back(entry.product.slug);
  return list;
}

TEST(LibraryRules, VersionsCompareAsThePageComparesThem) {
  for (const Json& c : rules().at("compareVersions")) {
    const auto a = c.at("a").get<std::string>(), b = c.at("b").get<std::string>();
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
    ASSERT_TRUE(catalogue.ok()) << catalogue.error().message;
    std::vector<plugins::InstalledPluginRecord> manifest;
    for (const Json& record : c.at("manifest")) manifest.push_back(record_from_case(record));
    const std::string platform = c.at("platform").get<std::string>();

    const auto library = merge_library(catalogue.value(), manifest);
    Json entries = Json::array();
    for (const LibraryEntry& entry : library) entries.push_back(entry_to_json(entry, platform));
    EXPECT_EQ(entries, c.at("library"));
    EXPECT_EQ(slugs(my_plugins_list(library)), c.at("myPlugins"));
    EXPECT_EQ(slugs(browse_list(library)), c.at("browse"));
    EXPECT_EQ(slugs(pending_list(library, platform)), c.at("pending"));
  }
}

TEST(LibraryRules, ACatalogueWithoutPluginsIsEmptyOddProductsAreLeftOutAndANonObjectIsRefused) {
  EXPECT_TRUE(catalogue_from_json(Json::object()).value().empty());
  EXPECT_TRUE(catalogue_from_json({{"plugins", nullptr}}).value().empty());
  const Json good = {{"productId", "p1"}, {"slug", "good"}, {"name", "Good"}};
  const auto with = [&](const char* key, Json value) {
    Json product = good;
    product["slug"] = "odd";
    product[key] = std::move(value);
    return product;
  };
  const Json odd_products = Json::array({
      Json{{"slug", "no-id"}, {"name", "No Id"}},
      with("name", ""),
      with("betaOnly", "yes"),
      with("platforms", Json::array()),
      with("platforms", {{"macos_arm64", "1.0.0"}}),
      with("platforms", {{"macos_arm64", {{"version", 1}}}}),
      with("platforms", {{"macos_arm64", {{"sizeBytes", -1}}}}),
      good,
  });
  auto catalogue = catalogue_from_json({{"plugins", odd_products}});
  ASSERT_EQ(catalogue.value().size(), 1u);
  EXPECT_EQ(catalogue.value()[0].slug, "good");
  EXPECT_EQ(catalogue_from_json(Json::array()).error().message, "unexpected catalogue: the answer is not an object");
}

}  // namespace
}  // namespace ta::account
