#include "host/host_facts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_env.hpp"

namespace ta::host {
namespace {

using ta::testing::ScopedEnv;
using ta::testing::TempDir;

// A folder that alone makes up PATH, holding fake tools that print a fixed
// text and exit with a fixed status.
class FakeTools {
 public:
  void add(const std::string& tool, const std::string& output, int exit_status = 0) {
    const auto printed = folder_.path() / (tool + ".out");
    ta::testing::write_file(printed, output);
    const auto script = folder_.path() / tool;
    ta::testing::write_file(script,
                            "#!/bin/sh\ncat '" + printed.string() + "'\nexit " + std::to_string(exit_status) + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

 private:
  TempDir folder_;
  // sh and cat stay reachable through their absolute paths in the scripts' shebang and /bin.
  ScopedEnv path_{"PATH", folder_.path().string() + ":/bin:/usr/bin"};
};

TEST(MachineId, DigestOfTheUuidOrOfTheUserAndHomeFallback) {
  struct Case {
    const char* name;
    std::string ioreg_output;
    int exit_status;
    std::optional<std::string> user, home;
    const char* digest;
  };
  const Case cases[] = {
      {"uuid line",
       "+-o Mac  <class IOPlatformExpertDevice>\n  {\n"
       "    \"IOPlatformSerialNumber\" = \"XYZ\"\n"
       "    \"IOPlatformUUID\" = \"564D7A3C-1B2E-4F60-8A9B-0C1D2E3F4A5B\"\n  }\n",
       0, "alice", "/home/alice", "aea8e0a54a62fdefb1b95f327db6bdc5fc0223068372c4fa53c3f5b83a10ae3f"},
      {"empty value, then a good line, CRLF, failing exit status",
       "\"IOPlatformUUID\" = \"\"\r\nIOPlatformUUID has \"one quote\r\n"
       "\"IOPlatformUUID\" = \"0F0E0D0C-0B0A-4908-8706-050403020100\"\r\n",
       1, "alice", "/home/alice", "6b37e90b33a189d96bb8e4d593a1ecd25d4c34991ebaeae94aa6d68b3fd01a1e"},
      {"no uuid line", "+-o Mac\n  {\n  }\n", 0, "alice", "/home/alice",
       "efde6bcd485a8a62bc2fdbb308c28df80db4821e590a69704cfccce86973df1a"},
      {"no uuid line, USER and HOME unset", "\"IOPlatformUUID\" = \"\"", 0, std::nullopt, std::nullopt,
       "0d1dc0032582505afbaae8a8361af874e08b4418077ae73024f1f887364070c2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    tools.add("ioreg", c.ioreg_output, c.exit_status);
    ScopedEnv user("USER", c.user), home("HOME", c.home);
    auto id = machine_id();
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id.value(), c.digest);
  }
}

TEST(MachineId, FailsOnlyWhenIoregCannotStart) {
  FakeTools no_ioreg;
  auto id = machine_id();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "ioreg failed: No such file or directory (os error 2)");
}

TEST(MachineName, ScutilThenHostnameThenComputernameThenAFixedName) {
  struct Case {
    const char* name;
    std::optional<std::string> scutil_output;  // nothing: scutil is not on PATH
    std::optional<std::string> hostname, computername;
    std::string expected;
  };
  const Case cases[] = {
      {"scutil trimmed", "  Studio Mac \n", "host", "pc", "Studio Mac"},
      {"scutil invalid bytes replaced", "Caf\xE9\n", "host", "pc", "Caf\xEF\xBF\xBD"},
      {"scutil only blanks (Unicode too)", " \t\xC2\xA0\n", " host ", "pc", " host "},
      {"scutil missing, HOSTNAME empty", std::nullopt, "", "pc", ""},
      {"HOSTNAME unset", "", std::nullopt, "pc", "pc"},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, "Unknown Machine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    if (c.scutil_output) tools.add("scutil", *c.scutil_output, 1);
    ScopedEnv hostname("HOSTNAME", c.hostname), computername("COMPUTERNAME", c.computername);
    EXPECT_EQ(machine_name(), c.expected);
  }
}

}  // namespace
}  // namespace ta::host
