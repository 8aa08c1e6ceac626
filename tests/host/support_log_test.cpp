#include "host/support_log.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace ta::host {
namespace {

TEST(SupportLog, TokensAndTheHomeFolderAreMasked) {
  const struct {
    const char* line;
    const char* masked;
  } cases[] = {
      {R"({"access_token":"abc123","refresh_token": "def.456"})", R"({"access_token":"***","refresh_token": "***"})"},
      {"GET /api/catalogue Authorization: Bearer 0f9a8b7c", "GET /api/catalogue Authorization: Bearer ***"},
      {"retrying with bearer 0f9a8b7c", "retrying with bearer ***"},
      {"refreshToken=r-1_2~3&next=1", "refreshToken=***&next=1"},
      {"session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl ended", "session *** ended"},
      {"installed /home/ana/Library/Audio/Plug-Ins/VST3/Delay.vst3",
       "installed ~/Library/Audio/Plug-Ins/VST3/Delay.vst3"},
      {"sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 matched",
       "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 matched"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_private_text(c.line, "/home/ana"), c.masked) << c.line;
  EXPECT_EQ(mask_private_text("/ stays", "/"), "/ stays");
}

TEST(SupportLog, TheLastLinesOfTheLogOrNothing) {
  testing::TempDir dir;
  const auto log = dir.path() / "manager.log";
  EXPECT_EQ(support_log(log, "/home/ana"), "");
  testing::write_file(log, "one\ntwo\nthree\n");
  EXPECT_EQ(support_log(log, "/home/ana", 2), "two\nthree\n");
  EXPECT_EQ(support_log(log, "/home/ana", 3), "one\ntwo\nthree\n");
  EXPECT_EQ(support_log(log, "/home/ana", 5), "one\ntwo\nthree\n");
  testing::write_file(log, "one\ntwo\nthree without a line feed");
  EXPECT_EQ(support_log(log, "/home/ana", 1), "three without a line feed");
}

}  // namespace
}  // namespace ta::host
