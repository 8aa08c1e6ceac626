/*
 * Checks the log of plug-in changes, which holds one compact JSON line per entry, newest last, and
 * loses its oldest lines when it would outgrow its limit. Entries go in through append_history,
 * which cleans their texts, and come back through read_history or parse_history, which skip lines
 * that break the format. The helpers entry and line_of build both the input and the expected
 * values. The last two tests cover what comes before the file: how a change is named, which
 * installed version counts, and how an outcome becomes an entry.
 */
#include "plugins/history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "plugins/manifest.hpp"
#include "support/child_process.hpp"
#include "support/temp_env.hpp"

namespace ta::plugins {
namespace {

namespace fs = std::filesystem;
using ta::testing::read_file;
using ta::testing::write_file;

// Time, front end and action are fixed, so two entries made from the same arguments compare equal.
HistoryEntry entry(std::string plugin, std::optional<std::string> from, std::optional<std::string> to,
                   std::string result = "ok") {
  return {"2026-12-19T17:43:21.123Z", "window", "update", std::move(plugin), std::move(from), std::move(to),
          std::move(result)};
}

// An entry's line as the file holds it.
std::string line_of(const HistoryEntry& written) { return to_compact_text(to_json(written)) + "\n"; }

class History : public ta::testing::IsolatedTest {
 protected:
  fs::path file() const { return home() / "Library/Logs/com.tarnvaleaudio.manager/history.log"; }

  std::vector<HistoryEntry> read_all() {
    // The number is the most entries to return, far above what these tests write, so the whole
    // file is read.
    auto entries = read_history(file(), 1'000'000);
    EXPECT_TRUE(entries) << entries.error().message;
    return entries ? entries.value() : std::vector<HistoryEntry>{};
  }
};

TEST_F(History, EntriesAreAppendedOneJsonLineEachAndReadBackNewestLast) {
  EXPECT_EQ(read_all(), std::vector<HistoryEntry>{});  // no file yet

  const HistoryEntry first = entry("drift-delay", std::nullopt, "1.4.2");
  const HistoryEntry second = {"2026-12-19T17:50:00.000Z",
                               "program",
                               "uninstall",
                               "drift-delay",
                               "1.4.2",
                               std::nullopt,
                               "plugin 'drift-delay' is not in the installed manifest"};
  ASSERT_TRUE(append_history(file(), first));
  ASSERT_TRUE(append_history(file(), second));
  // The exact bytes are pinned, key order included. A missing version is written as null and its
  // key is not left out.
  EXPECT_EQ(read_file(file()),
            R"({"time":"2026-12-19T17:43:21.123Z","frontEnd":"window","action":"update","plugin":"drift-delay",)"
            R"("from":null,"to":"1.4.2","result":"ok"})"
            "\n" +
                line_of(second));
  EXPECT_EQ(read_all(), (std::vector<HistoryEntry>{first, second}));
  // A limit on the number of entries keeps the newest, so the second entry is the one returned.
  EXPECT_EQ(read_history(file(), 1).value(), std::vector<HistoryEntry>{second});
  // For display the time loses its milliseconds and zone, the front end and action are padded into
  // columns, and a missing version becomes a dash.
  EXPECT_EQ(history_line(first), "2026-12-19 17:43:21  window   update       drift-delay  - → 1.4.2  ok");
}

// The file's texts are for people's terminals and support messages: they are
// made valid UTF-8 without control characters, and a long result is cut.
TEST_F(History, TextsAreWrittenCleanAndWithinTheirLimits) {
  // This makes 19 + 3000 + 2 bytes, since the é takes two in UTF-8.
  const std::string long_result = "failed removing /p/" + std::string(3000, 'x') + "é";
  // Three kinds of bad text at once: an escape character, a byte that is not UTF-8, and a line
  // break with a two-byte control character. Controls turn into a space, and the invalid byte
  // becomes the replacement character.
  ASSERT_TRUE(append_history(file(), entry("delay", "1.0\x1b[31m", "2.\xff", "line one\nline two\xc2\x9b")));
  ASSERT_TRUE(append_history(file(), entry("delay", "1.0", "2.0", long_result)));
  // Each stray byte can grow to the three bytes of the replacement character, up to 3300 in all.
  // The length must therefore be limited after the repair and not before.
  ASSERT_TRUE(append_history(file(), entry("delay", "1.0", "2.0", "caf\xc3\xa9 " + std::string(1100, '\xc3'))));
  const auto entries = read_all();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].from, "1.0 [31m");
  EXPECT_EQ(entries[0].to, "2.\xef\xbf\xbd");
  EXPECT_EQ(entries[0].result, "line one line two ");
  EXPECT_EQ(entries[1].result.size(), history_result_limit);
  // The ellipsis takes three bytes in UTF-8, so the kept text is three bytes short of the limit
  // and the whole fills it exactly.
  EXPECT_EQ(entries[1].result, long_result.substr(0, history_result_limit - 3) + "…");
  EXPECT_TRUE(entries[2].result.ends_with("…"));
  // The cut may not split a three-byte character, so the result can end a little below the limit.
  EXPECT_LE(entries[2].result.size(), history_result_limit);
}

// Whatever else the file holds is skipped line by line, and the entries
// between are read; a last line a kill cut short is left alone, and the next
// entry starts on a line of its own.
TEST_F(History, LinesThatAreNotWholeEntriesAreSkipped) {
  // The text includes its line end, which is why the lines built from it below take one character
  // less.
  const std::string good = line_of(entry("delay", "1.0", "2.0"));
  Json nested = to_json(entry("delay", "1.0", "2.0"));
  nested["to"] = Json::array({"2.0"});
  Json number = to_json(entry("delay", "1.0", "2.0"));
  number["plugin"] = 7;
  Json without_result = to_json(entry("delay", "1.0", "2.0"));
  without_result.erase("result");
  Json empty_plugin = to_json(entry("", "1.0", "2.0"));
  Json unknown_action = to_json(entry("delay", "1.0", "2.0"));
  unknown_action["action"] = "downgrade";
  Json stranger = to_json(entry("delay", "1.0", "2.0"));
  stranger["frontEnd"] = "daemon";
  Json bad_time = to_json(entry("delay", "1.0", "2.0"));
  bad_time["time"] = "yesterday";
  Json long_version = to_json(entry("delay", "1.0", std::string(history_name_limit + 1, '9')));
  // The writer would have cleaned this text. The reader does not repair such a line but drops it.
  Json control = to_json(entry("delay", "1.0", "2.0", "ok\x1b]0;title\x07"));
  // An unknown key is no reason to drop a line, so this one is kept apart from the list of lines
  // to skip.
  Json extra = to_json(entry("delay", "1.0", "2.0"));
  extra["note"] = "kept for later versions";
  // Besides the altered entries, the list has text that is no JSON object, two entries on one
  // line, a repeated key, invalid bytes inside an entry and a line longer than the limit.
  const std::vector<std::string> hostile = {
      "not json",
      "",
      "[1,2,3]",
      "{\"time\":\"2026-12-19T17:43:21Z\"",
      nested.dump(),
      number.dump(),
      without_result.dump(),
      empty_plugin.dump(),
      unknown_action.dump(),
      stranger.dump(),
      bad_time.dump(),
      long_version.dump(),
      control.dump(),
      good.substr(0, good.size() - 1) + good.substr(0, good.size() - 1),
      R"({"time":"2026-12-19T17:43:21Z","time":"2026-12-19T17:43:21Z","frontEnd":"window","action":"install","plugin":"d","result":"ok"})",
      good.substr(0, 40) + "\xff\xfe" + good.substr(40, good.size() - 41),
      "{\"result\":\"" + std::string(history_line_limit, 'o') + "\"}",
  };
  std::string text = good;
  // A good entry follows each bad line, so a reader that lost its place after one of them would
  // come up short.
  for (const std::string& line : hostile) text += line + "\n" + good;
  text += extra.dump() + "\n" + good.substr(0, 30);  // a line a kill cut short
  write_file(file(), text);

  // One good entry stands before the list and one after each of its 17 lines, which makes 18. The
  // entry with the extra key is the 19th.
  std::vector<HistoryEntry> expected(hostile.size() + 1, entry("delay", "1.0", "2.0"));
  expected.push_back(entry("delay", "1.0", "2.0"));  // the unknown key is ignored
  EXPECT_EQ(parse_history(text), expected);
  EXPECT_EQ(read_all(), expected);

  // The text ends in 30 characters without a line end. Written straight behind them, the new entry
  // would become part of that broken line and be skipped with it.
  ASSERT_TRUE(append_history(file(), entry("after", std::nullopt, "1.0")));
  const auto after = read_all();
  EXPECT_EQ(after.size(), expected.size() + 1);
  EXPECT_EQ(after.back().plugin, "after");
}

// Past its limit the file keeps its newest half and the new entry, so it
// never grows past it; a reader reads no more than the limit's worth of the
// end of a file that grew some other way.
TEST_F(History, TheFileStaysWithinItsLimitKeepingTheNewestEntries) {
  const std::uint64_t limit = 4096;
  // What a cut killed midway left.
  write_file(file().parent_path() / ".history.log.12345.0.tmp", "half of a cut");
  // An entry takes about 127 bytes, so 200 of them come to some 25,000, and the file has to be cut
  // several times on the way. The size is checked after each append, not just at the end.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(append_history(file(), entry("p" + std::to_string(i), "1.0", "2.0"), limit));
    ASSERT_LE(fs::file_size(file()), limit);
  }
  const auto kept = read_all();
  ASSERT_GT(kept.size(), 10u);
  EXPECT_EQ(kept.back().plugin, "p199");
  // The kept entries must be an unbroken run that ends at p199. With 20 left, for example, the
  // first has to be p180.
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].plugin, "p" + std::to_string(200 - kept.size() + i));
  // The temporary file left by the earlier cut must be gone as well.
  EXPECT_EQ(ta::testing::names_in(file().parent_path()), std::vector<std::string>{"history.log"});

  const std::string good = line_of(entry("last", "1.0", "2.0"));
  // The file is now more than three times the limit, and the part that is read begins in the
  // middle of the long first line. That remnant is skipped and the entry after it is still found.
  write_file(file(), std::string(3 * limit, 'x') + "\n" + good);
  EXPECT_EQ(read_history(file(), 10, limit).value(), std::vector<HistoryEntry>{entry("last", "1.0", "2.0")});
}

TEST_F(History, OnlyARegularFileIsReadOrWritten) {
  const fs::path elsewhere = home() / "elsewhere.txt";
  write_file(elsewhere, line_of(entry("delay", "1.0", "2.0")));
  fs::create_directories(file().parent_path());
  // A link is refused even though it leads to a regular file with a valid entry, and that file
  // must stay as it was.
  fs::create_symlink(elsewhere, file());
  EXPECT_FALSE(append_history(file(), entry("delay", "2.0", "3.0")));
  EXPECT_FALSE(read_history(file(), 10));
  EXPECT_EQ(read_file(elsewhere), line_of(entry("delay", "1.0", "2.0")));
  fs::remove(file());
  // A plain blocking open of a FIFO waits for its other end, so code that opened it that way would
  // hang here instead of returning the error.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(append_history(file(), entry("delay", "2.0", "3.0")).error().message, "not a regular file");
  EXPECT_EQ(read_history(file(), 10).error().message, "not a regular file");
}

// The window and the program write at the same moment: every entry of each
// is there whole, also while the file is cut back to its limit meanwhile.
TEST_F(History, WritersAtOnceNeitherMixNorLoseEntries) {
  // The 600 entries come to about 100,000 bytes. The first limit has room for all of them, while
  // 2048 bytes hold about 12, so the second round cuts the file while others append.
  for (const std::uint64_t limit : {history_size_limit, std::uint64_t{2048}}) {
    SCOPED_TRACE(limit);
    fs::remove(file());
    constexpr int writers = 4, each = 150;
    std::vector<std::function<std::string()>> bodies;
    // The writers are separate processes, so a lock held only in memory would not keep them apart.
    // A failed check in a child would not reach this process either, so each reports by the text
    // it returns.
    for (int writer = 0; writer < writers; ++writer)
      bodies.push_back([this, writer, limit] {
        for (int i = 0; i < each; ++i) {
          const std::string plugin = "w" + std::to_string(writer) + "-" + std::to_string(i);
          if (!append_history(file(), entry(plugin, "1.0", "2.0", std::string(40, 'r')), limit)) return "failed";
        }
        return "done";
      });
    EXPECT_EQ(ta::testing::texts_from_children_at_once(bodies), std::vector<std::string>(writers, "done"));

    const std::string text = read_file(file());
    const auto entries = parse_history(text);
    // A mixed or torn line would be skipped by the parser but still counted here by its line end.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), entries.size());
    // Each writer's entries in its order; with room for all, every one, else
    // the newest (a writer done early may have had all of its own cut).
    ASSERT_FALSE(entries.empty());
    // Whichever writer appended last was then at its final entry, number 149.
    EXPECT_THAT(entries.back().plugin, ::testing::EndsWith("-" + std::to_string(each - 1)));
    for (int writer = 0; writer < writers; ++writer) {
      std::vector<int> seen;
      for (const HistoryEntry& read : entries) {
        // The dash belongs to the prefix, so the number starts right after it: w2-37 gives 37.
        if (read.plugin.starts_with("w" + std::to_string(writer) + "-"))
          seen.push_back(std::stoi(read.plugin.substr(read.plugin.find('-') + 1)));
      }
      // Cuts take whole lines from the front, so what is left of a writer's entries has no gaps,
      // wherever it starts.
      for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
      if (!seen.empty()) {
        EXPECT_EQ(seen.back(), each - 1);
      }
      if (limit == history_size_limit) {
        EXPECT_EQ(seen.size(), std::size_t{each});
      }
    }
    EXPECT_LE(fs::file_size(file()), limit);
  }
}

TEST_F(History, AnInstallsActionAndTheVersionItReplaces) {
  EXPECT_EQ(install_action(std::nullopt, "1.0"), change::install);
  EXPECT_EQ(install_action(std::nullopt, std::nullopt), change::install);
  // Only an equal version is a reinstall. Any other change to an installed plug-in is an update,
  // including a step down or a version that is not known.
  EXPECT_EQ(install_action("1.0", "1.0"), change::reinstall);
  EXPECT_EQ(install_action("1.0", "2.0"), change::update);
  EXPECT_EQ(install_action("2.0", "1.0"), change::update);
  EXPECT_EQ(install_action("1.0", std::nullopt), change::update);

  EXPECT_EQ(installed_version(places(), "delay"), std::nullopt);
  // With only the beta recorded, asking for the plain slug finds it, and the reverb lines show the
  // same the other way round. Once both are recorded, each slug gives its own version.
  ASSERT_TRUE(record_install(places(), {"delay-beta", "2.0-beta", "2026-12-19T00:00:00Z", {}, "", true}));
  EXPECT_EQ(installed_version(places(), "delay"), "2.0-beta");
  ASSERT_TRUE(record_install(places(), {"reverb", "3.0", "2026-12-19T00:00:00Z", {}, "", false}));
  EXPECT_EQ(installed_version(places(), "reverb-beta"), "3.0");
  ASSERT_TRUE(record_install(places(), {"delay", "1.0", "2026-12-19T00:00:00Z", {}, "", false}));
  EXPECT_EQ(installed_version(places(), "delay"), "1.0");
  EXPECT_EQ(installed_version(places(), "delay-beta"), "2.0-beta");
  EXPECT_EQ(installed_version(places(), "chorus"), std::nullopt);
}

TEST_F(History, AChangeIsNotedWithItsOutcomeAndTheSlugItsFilesAreKeptUnder) {
  // The value inside a successful result does not matter: 3 is written as ok. The entry goes under
  // the slug without its beta ending.
  note_change(file(), {by_program, change::install, "delay-beta", std::nullopt, "2.0-beta"}, Result<int>(3));
  // The new version is left out, so it stays empty, and the error's message is stored as the
  // result.
  note_change(file(), {by_window, change::uninstall, "delay", "2.0-beta"},
              Result<void>(error(ErrorKind::Io, "could not remove /p/Delay.vst3: Permission denied")));
  const auto entries = read_all();
  ASSERT_EQ(entries.size(), 2u);
  // The time comes from the clock, so it is taken over from the entry that was read, and only its
  // form is checked afterwards.
  EXPECT_EQ(entries[0], (HistoryEntry{entries[0].time, "program", "install", "delay", std::nullopt, "2.0-beta", "ok"}));
  EXPECT_THAT(entries[0].time,
              ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z)"));
  EXPECT_EQ(entries[1], (HistoryEntry{entries[1].time, "window", "uninstall", "delay", "2.0-beta", std::nullopt,
                                      "could not remove /p/Delay.vst3: Permission denied"}));
}

}  // namespace
}  // namespace ta::plugins
