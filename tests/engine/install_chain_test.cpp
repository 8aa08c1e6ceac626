// What an install downloads and records, against the table of cases the
// page's tests run too.

#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace ta::engine {
namespace {

const Json& chain() {
  static const Json table = Json::parse(testing::read_file(TA_SOURCE_DIR "/tests/shared/install_chain.json"));
  return table;
}

std::optional<std::string> version_of(const Json& c) {
  return c.at("version").is_null() ? std::nullopt : std::optional(c.at("version").get<std::string>());
}

TEST(InstallChain, PackageFileNames) {
  for (const Json& c : chain().at("packageFileNames"))
    EXPECT_EQ(package_file_name(c.at("slug"), version_of(c), c.at("platform").get<std::string>()),
              c.at("fileName").get<std::string>());
}

TEST(InstallChain, TheRecordOfAnInstall) {
  for (const Json& c : chain().at("installedRecords")) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const Json& placed = c.at("result");
    const plugins::InstallResult result{placed.at("mode"), placed.at("downloaded_path"), placed.at("installed_paths")};
    const auto record = installed_record(c.at("slug"), version_of(c), c.at("betaOnly"), result, c.at("installedAt"));
    EXPECT_EQ(nlohmann::json::parse(to_json(record).dump()), nlohmann::json::parse(c.at("record").dump()));
  }
}

}  // namespace
}  // namespace ta::engine
