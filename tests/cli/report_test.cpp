// What the program writes of an installation as it goes: with --json one line
// per event, made from the typed progress and status records.

#include "cli/report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace ta::cli {
namespace {
using plugins::InstallPhase;

struct JsonReport {
  std::ostringstream out, err;
  Report report{out, err};
  JsonReport() { report.json = true; }

  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
};

TEST(InstallProgressReport, PhaseEventsCarryThePhaseNameAndOnlyItsOwnFields) {
  JsonReport json;
  InstallProgress progress(json.report, "delay", "Delay");
  progress.phases().send({.phase = InstallPhase::verifying});
  progress.phases().send({.phase = InstallPhase::retrying, .seconds = 4});
  progress.phases().send(
      {.phase = InstallPhase::unpacking, .entries_done = 1, .entries_total = 2, .bytes_done = 30, .bytes_total = 60});
  progress.phases().send({.phase = InstallPhase::installing, .bundle = "Delay.vst3"});
  progress.done();
  EXPECT_THAT(
      json.lines(),
      ::testing::ElementsAre(
          R"({"event":"phase","slug":"delay","phase":"verifying"})",
          R"({"event":"phase","slug":"delay","phase":"retrying","seconds":4})",
          R"({"event":"phase","slug":"delay","phase":"unpacking","entriesDone":1,"entriesTotal":2,"bytesDone":30,"bytesTotal":60})",
          R"({"event":"phase","slug":"delay","phase":"installing","bundle":"Delay.vst3"})"));
}

TEST(InstallProgressReport, ProgressEventsComeOncePerWholePercentOrPerMessageWithoutALength) {
  JsonReport json;
  InstallProgress progress(json.report, "delay", "Delay");
  for (const std::uint64_t received : {10, 15, 19, 20, 1000})
    progress.transfer().send(net::DownloadProgress::of(received, 1000));
  for (const std::uint64_t received : {5, 6})
    progress.transfer().send(net::DownloadProgress::of(received, std::nullopt));
  EXPECT_THAT(json.lines(),
              ::testing::ElementsAre(
                  R"({"event":"progress","slug":"delay","percent":1.0,"receivedBytes":10,"totalBytes":1000})",
                  R"({"event":"progress","slug":"delay","percent":2.0,"receivedBytes":20,"totalBytes":1000})",
                  R"({"event":"progress","slug":"delay","percent":100.0,"receivedBytes":1000,"totalBytes":1000})",
                  R"({"event":"progress","slug":"delay","percent":null,"receivedBytes":5,"totalBytes":null})",
                  R"({"event":"progress","slug":"delay","percent":null,"receivedBytes":6,"totalBytes":null})"));
}

// What a service or a hand-edited record names (a product, a slug, an error's
// text) reaches a terminal without a character it would act on: an escape
// could retitle the window, clear it or write the clipboard.
TEST(PeoplesReport, ControlCharactersInTextFromOutsideAreBlanked) {
  std::ostringstream out, err;
  Report report(out, err, [] { return 120; });
  const std::string hostile =
      "Ev\x1b]0;PWNED\x07il\x1b[2J\xc2\x9b"
      "2J\x7f\r";
  report.event("listed", {}, hostile + " [" + hostile + "]\n  second line");
  report.failure(hostile, error(ErrorKind::Io, "refused: " + hostile));
  InstallProgress progress(report, "evil", hostile);
  progress.phases().send({.phase = plugins::InstallPhase::installing});
  progress.done();

  // The only escape written is the report's own, erasing the progress line.
  std::string people = out.str() + err.str();
  for (std::size_t erase; (erase = people.find("\x1b[K")) != std::string::npos;) people.erase(erase, 3);
  for (const std::string_view acted_on : {"\x1b", "\x07", "\xc2\x9b", "\x7f"})
    EXPECT_EQ(people.find(acted_on), std::string::npos) << ::testing::PrintToString(people);
  EXPECT_THAT(out.str(), ::testing::StartsWith("Ev ]0;PWNED il [2J 2J  "));
  EXPECT_THAT(out.str(), ::testing::HasSubstr("]\n  second line\n"));
  EXPECT_THAT(err.str(), ::testing::HasSubstr("Ev ]0;PWNED il [2J 2J  : refused: Ev ]0;PWNED"));
  // The progress line on the terminal still starts by going back to the line's start.
  EXPECT_THAT(err.str(), ::testing::HasSubstr("\rEv ]0;PWNED il [2J 2J"));
}

// A release the maker's keys do not vouch for decides the exit code over any
// other failure of the run, whichever came first: a deployment must not take
// it for a network glitch.
TEST(ExitCodes, ARefusedReleaseOutweighsTheOtherFailures) {
  const std::vector<Error> others = {error(ErrorKind::SignIn, "Unauthorized"),
                                     error(ErrorKind::Network, "no connection"), error(ErrorKind::Io, "disk full")};
  for (const bool refused_first : {true, false}) {
    JsonReport json;
    const Error refused = error(ErrorKind::Untrusted, "release refused: no signed statement came with it");
    if (refused_first) json.report.failure("delay", refused);
    for (const Error& other : others) json.report.failure("reverb", other);
    if (!refused_first) json.report.failure("delay", refused);
    EXPECT_EQ(json.report.finish(), release_refused);
    EXPECT_EQ(json.lines().back(), R"({"event":"result","exitCode":5,"changed":0})");
  }
}

}  // namespace
}  // namespace ta::cli
