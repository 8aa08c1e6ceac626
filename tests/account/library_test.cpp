// The library rules, the catalogue answers and the cards against the tables of
// cases the page's tests run too.

#include "account/library.hpp"

#include <gtest/gtest.h>

#include "account/service.hpp"
#include "support/temp_env.hpp"

namespace ta::account {
namespace {

// Parsed on first use and kept in a function static, so the reference stays valid for the tests
// that loop over it. Text that is not JSON makes the parse throw inside the test that asks first.
const Json& rules() {
  static const Json table = Json::parse(testing::read_file(TA_SOURCE_DIR "/tests/shared/library_rules.json"));
  return table;
}

// A case must give the slug and the version, as at() throws without them; a missing beta_only
// counts as false. The card test builds its installed record through this too.
plugins::InstalledPluginRecord record_from_case(const Json& json) {
  plugins::InstalledPluginRecord record;
  record.plugin_slug = json.at("plugin_slug").get<std::string>();
  record.version = json.at("version").get<std::string>();
  record.beta_only = json.value("beta_only", false);
  return record;
}

// Keeps the order of the entries, so a comparison with the expected array checks the sorting of a
// list as well as its members.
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
    // catalogue_from_json takes a whole answer, while a case holds only the product list, so the
    // list is wrapped in an object under "plugins".
    auto catalogue = catalogue_from_json({{"plugins", c.at("catalogue")}});
    ASSERT_TRUE(catalogue.ok()) << catalogue.error().message;
    std::vector<plugins::InstalledPluginRecord> manifest;
    for (const Json& record : c.at("manifest")) manifest.push_back(record_from_case(record));
    const std::string platform = c.at("platform").get<std::string>();

    // The merge does not depend on the platform. Only the JSON form of an entry and the pending
    // list are given it.
    const auto library = merge_library(catalogue.value(), manifest);
    Json entries = Json::array();
    for (const LibraryEntry& entry : library) entries.push_back(entry_to_json(entry, platform));
    EXPECT_EQ(entries, c.at("library"));
    EXPECT_EQ(slugs(my_plugins_list(library)), c.at("myPlugins"));
    EXPECT_EQ(slugs(browse_list(library)), c.at("browse"));
    EXPECT_EQ(slugs(pending_list(library, platform)), c.at("pending"));
  }
}

// A product as the shared cases write it: every flag true or false, null for
// what a release leaves out.
Json written(const CatalogueProduct& product) {
  // Starts as an empty object because a default Json is null: a product without releases has to be
  // written as {} to match the table.
  Json platforms = Json::object();
  for (const auto& [key, release] : product.platforms)
    platforms[key] = {{"version", release.version ? Json(*release.version) : Json(nullptr)},
                      {"betaOnly", release.beta_only},
                      {"sizeBytes", release.size_bytes ? Json(*release.size_bytes) : Json(nullptr)}};
  return {{"productId", product.product_id},
          {"slug", product.slug},
          {"name", product.name},
          {"betaOnly", product.beta_only},
          {"platforms", platforms}};
}

// Objects compared whatever the order of their keys.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

TEST(CatalogueAnswers, ReadFromTheirBodiesAsThePageReadsThem) {
  const Json table = Json::parse(testing::read_file(TA_SOURCE_DIR "/tests/shared/catalogue.json"));
  for (const Json& c : table.at("answers")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    // Where this client's expectations differ from the page's, a case has a "native" object. It
    // stands in for the whole case, so both "refused" and "products" are then read from it, while
    // the body still comes from the case itself.
    const Json& expected = c.contains("native") ? c.at("native") : c;
    // An answer is read in two stages, text to JSON and JSON to products. An error from the first
    // is carried into `catalogue`, so a refusal at either stage looks the same below.
    auto answer = answer_from_body(c.at("body").get<std::string>());
    auto catalogue =
        answer ? catalogue_from_json(answer.value()) : Result<std::vector<CatalogueProduct>>(answer.error());
    // Products are compared only when the case expects them and the reading succeeded. If just one
    // of the two says refused, the expectation fails here and the loop moves on without touching a
    // value that is not there.
    if (expected.value("refused", false) || !catalogue) {
      EXPECT_EQ(!catalogue, expected.value("refused", false)) << (catalogue ? "" : catalogue.error().message);
      continue;
    }
    Json products = Json::array();
    for (const CatalogueProduct& product : catalogue.value()) products.push_back(written(product));
    EXPECT_EQ(unordered(products), unordered(expected.at("products")));
  }
}

TEST(CardState, BadgesAndVersionLinesAsTheCardsShowThem) {
  const Json table = Json::parse(testing::read_file(TA_SOURCE_DIR "/tests/shared/card.json"));
  for (const Json& c : table.at("versionLines")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    // Starts with no release and nothing installed; a null in the table leaves that side as it is.
    // The platform is added only for a real release, since indexing the map would create an entry
    // even without a version.
    LibraryEntry entry{{"p1", "drift-delay", "Drift Delay", false, {}}, std::nullopt, false};
    if (const Json& release = c.at("release"); !release.is_null())
      entry.product.platforms["macos_arm64"].version = string_member(release, "version");
    if (const Json& installed = c.at("installed"); !installed.is_null())
      entry.installed = record_from_case({{"plugin_slug", "drift-delay"}, {"version", installed}});
    // The release is stored under "macos_arm64" but asked for as "macos-arm64", so the expected
    // lines also depend on card_state matching the two spellings.
    const CardState card = card_state(entry, "macos-arm64");
    EXPECT_EQ(card.badge, c.at("badge").get<std::string>());
    EXPECT_EQ(card.version_line, c.at("versionLine").get<std::string>());
  }
}

// The maker's signed statement comes with a download answer as two texts;
// an answer that brings them in another shape, or far larger than any
// statement, is read without them (and its download then is refused where
// keys are configured), never with one of the two.
TEST(DownloadAnswers, BringTheSignedStatementOnlyWhole) {
  const Json plain = {{"url", "https://cdn.test/delay.zip"}, {"sha256", "ab"}, {"version", "1.0"}};
  // Adds fields to a copy of the plain answer, or replaces those it already has, which is how the
  // last check turns the url into null.
  const auto with = [&](Json fields) {
    Json answer = plain;
    answer.update(fields);
    return answer;
  };
  struct Case {
    const char* name;
    Json answer;
    std::optional<trust::SignedStatement> release;
  };
  // 1 MiB of a valid base64 letter, and a length divisible by four, so the size is the only thing
  // wrong with it.
  const std::string huge(1 << 20, 'A');
  const std::vector<Case> cases = {
      {"none", plain, std::nullopt},
      {"both", with({{"statement", "c3RhdGVtZW50"}, {"signature", "c2lnbmF0dXJl"}}),
       trust::SignedStatement{"c3RhdGVtZW50", "c2lnbmF0dXJl"}},
      {"nulls", with({{"statement", nullptr}, {"signature", nullptr}}), std::nullopt},
      {"the statement alone", with({{"statement", "c3RhdGVtZW50"}}), std::nullopt},
      {"the signature alone", with({{"signature", "c2lnbmF0dXJl"}}), std::nullopt},
      {"a statement that is not text", with({{"statement", Json::array({"c3Rh"})}, {"signature", "c2ln"}}),
       std::nullopt},
      {"a signature that is not text", with({{"statement", "c3Rh"}, {"signature", 64}}), std::nullopt},
      {"empty texts", with({{"statement", ""}, {"signature", ""}}), std::nullopt},
      {"a huge statement", with({{"statement", huge}, {"signature", "c2ln"}}), std::nullopt},
      {"a huge signature", with({{"statement", "c3Rh"}, {"signature", huge}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto download = download_from_json(c.answer);
    ASSERT_TRUE(download.ok()) << download.error().message;
    // These hold for every case: a missing or misshapen statement costs the answer its `release`
    // and nothing else.
    EXPECT_EQ(download.value().url, "https://cdn.test/delay.zip");
    EXPECT_EQ(download.value().sha256, "ab");
    EXPECT_EQ(download.value().version, "1.0");
    EXPECT_EQ(download.value().release.has_value(), c.release.has_value());
    // A mismatch in presence has been reported above; this keeps the test from reading an empty
    // optional after it.
    if (download.value().release && c.release) {
      EXPECT_EQ(download.value().release->statement, c.release->statement);
      EXPECT_EQ(download.value().release->signature, c.release->signature);
    }
  }
  // Without a url there is nothing to download, so the answer is an error even though both signed
  // texts are present.
  EXPECT_FALSE(download_from_json(with({{"url", nullptr}, {"statement", "c3Rh"}, {"signature", "c2ln"}})).ok());
}

}  // namespace
}  // namespace ta::account
