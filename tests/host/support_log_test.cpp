#include "host/support_log.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace ta::host {
namespace {

// Each rule with the edges of today's masking: the keys in any letter case,
// the optional quotes and blanks (line feeds too) around ":" or "=", the
// Authorization schemes, and the three parts of a web token.
TEST(SupportLog, TokensAndTheHomeFolderAreMasked) {
  const struct {
    std::string line;
    std::string masked;
  } cases[] = {
      {R"({"access_token":"abc123","refresh_token": "def.456"})", R"({"access_token":"***","refresh_token": "***"})"},
      {"id_token=x id-token=y idtoken=z", "id_token=*** id-token=*** idtoken=***"},
      {"ID-TOKEN = abc, Access_Token:\n  \"def\"", "ID-TOKEN = ***, Access_Token:\n  \"***\""},
      {R"(refresh_token"  :  "a+b/c=d~e.f-g_h", next)", R"(refresh_token"  :  "***", next)"},
      {"refreshToken=r-1_2~3&next=1", "refreshToken=***&next=1"},
      {"access_token==x", "access_token=***"},
      {"xaccess_token=1 access_token=caf\xc3\xa9", "xaccess_token=*** access_token=***\xc3\xa9"},
      {R"(access_token: "" access_token=, access_tokens=1 token=1 access__token=1)",
       R"(access_token: "" access_token=, access_tokens=1 token=1 access__token=1)"},
      {"access_token= bearer", "access_token= ***"},
      {"GET /api/catalogue Authorization: Bearer 0f9a8b7c", "GET /api/catalogue Authorization: Bearer ***"},
      {R"("authorization": "basic dXNlcjpwYXNz")", R"("authorization": "basic ***")"},
      {"Authorization=abc Authorization:Bearer\n\tdef", "Authorization=*** Authorization:Bearer\n\t***"},
      {"Authorization: Bearer", "Authorization: ***"},
      {"Authorization: Bearer !", "Authorization: *** !"},
      {"Authorization: ! Authorization", "Authorization: ! Authorization"},
      {"retrying with bearer 0f9a8b7c", "retrying with bearer ***"},
      {"BEARER\t\tabc def bearer bearer ghi", "BEARER\t\t*** def bearer *** ghi"},
      {"Bearerabc bearer bearer: x", "Bearerabc bearer ***: x"},
      {"session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl ended", "session *** ended"},
      {"xeyJa.b.c+d eyJ-_.x_-. eyJeyJa.b.", "x***+d *** ***"},
      {"eyJa.eyJb.c.d", "***.d"},
      {"eyJa.b eyJ.a.b eyJa..b EYJa.b.c eyja.b.c", "eyJa.b eyJ.a.b eyJa..b EYJa.b.c eyja.b.c"},
      {"token=eyJa.b.c Bearer eyJa.b.c", "token=*** Bearer ***"},
      {"installed /home/ana/Library/Audio/Plug-Ins/VST3/Delay.vst3",
       "installed ~/Library/Audio/Plug-Ins/VST3/Delay.vst3"},
      {"/home/ana and /home/anabel", "~ and ~bel"},
      {"Bearer /home/ana/secret", "Bearer ***"},
      {"sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 matched",
       "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 matched"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_private_text(c.line, "/home/ana"), c.masked) << c.line;
  EXPECT_EQ(mask_private_text("/ stays", "/"), "/ stays");
}

// Runs far longer than a backtracking matcher's recursion can take.
TEST(SupportLog, LongTokensAreMaskedWhole) {
  const std::string run(40'000, 'a');
  const struct {
    std::string line;
    std::string masked;
  } cases[] = {
      {"Bearer " + run + " end", "Bearer *** end"},
      {"access_token=" + run + " end", "access_token=*** end"},
      {"eyJ" + run + "." + run + "." + run + " end", "*** end"},
      {"eyJ" + run + " end", "eyJ" + run + " end"},
      {"Bearer " + std::string(40'000, ' ') + "!", "Bearer " + std::string(40'000, ' ') + "!"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_private_text(c.line, "/home/ana"), c.masked) << c.line.substr(0, 20);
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

// Only the log's last bytes are read; a line cut by that is left out whole, as
// its start, which says what in it is private, is not read.
TEST(SupportLog, ReadsOnlyTheEndOfALongLog) {
  testing::TempDir dir;
  const auto log = dir.path() / "manager.log";
  const std::string long_line = "Bearer " + std::string(support_log_read_bytes, 'x') + "\n";
  testing::write_file(log, "first\n" + long_line + "one\ntwo\n");
  EXPECT_EQ(support_log(log, "/home/ana"), "one\ntwo\n");
  testing::write_file(log, "first\n" + long_line);
  EXPECT_EQ(support_log(log, "/home/ana"), "");
  // A log of exactly that size is read whole.
  testing::write_file(log, "first\n" + std::string(support_log_read_bytes - 7, 'x') + "\n");
  EXPECT_EQ(support_log(log, "/home/ana", 2), testing::read_file(log));
}

}  // namespace
}  // namespace ta::host
