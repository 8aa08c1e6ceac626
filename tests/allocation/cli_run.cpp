// Whatever a subcommand throws, here running out of memory while it reads a
// pack, the program still ends with its exit code and, with --json, its
// result line.

#include <gtest/gtest.h>

#include <sstream>

#include "base/json.hpp"
#include "cli/cli.hpp"
#include "failing_new.hpp"
#include "support/temp_env.hpp"

namespace ta::cli {
namespace {

class CliAllocationFailure : public testing::IsolatedTest {};

TEST_F(CliAllocationFailure, EndsWithTheResultLineAndExitCodeOne) {
  const auto pack = tmp() / "pack";
  testing::write_file(pack / "pack.json",
                      Json{{"format", 1}, {"plugins", Json::array()}, {"notes", std::string(1 << 20, 'x')}}.dump());
  std::ostringstream out, err;
  std::istringstream in;
  int code = -1;
  {
    // The pack's text is the only allocation this large.
    testing::FailAllocationsFrom large(256 * 1024);
    code = run({"--json", "pack", "import", pack.string()}, {out, err, in});
  }
  EXPECT_EQ(code, some_failed);
  const std::string error_line =
      R"({"event":"error","subject":"pack import","message":"failed unexpectedly: std::bad_alloc"})";
  EXPECT_EQ(out.str(), error_line + "\n" + R"({"event":"result","exitCode":1,"changed":0})" + "\n");
}

}  // namespace
}  // namespace ta::cli
