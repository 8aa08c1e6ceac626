/*
 * Checks that unpacking an archive writes only below the chosen folder, takes nothing but content
 * from the archive and fails with exact messages. Most tests build an archive in memory, patch its
 * bytes where a normal writer would not produce the wanted flaw, extract it into out() and compare
 * the resulting tree. Packages read from a file go through unpack_package, and some cases run both
 * ways. The last tests cover the letter folding that decides which entry names may mean the same
 * file.
 */
#include "archive/zip_extract.hpp"
#include "plugins/bundles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <locale>
#include <stdexcept>

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "support/temp_env.hpp"
#include "support/zip_builder.hpp"

namespace ta::archive {
namespace {
namespace fs = std::filesystem;
using plugins::au_suffix;
using plugins::find_plugin_bundles;
using plugins::vst3_suffix;
using testing::central_field;
using testing::CentralField;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::make_zip;
using ::testing::MatchesRegex;
using testing::patch_bytes;
using testing::read_file;
using testing::set_central_field;
using ::testing::StartsWith;
using testing::tree;
using testing::ZipEntry;
using Kind = ZipEntry::Kind;
using namespace std::string_view_literals;

// A ".." is accepted as long as the path never climbs above its start. "a/../b.txt" goes one down
// and one up, and "a/.." ends on the folder itself; "..a" is an ordinary name. "a//../../evil" is
// refused because the empty step adds no depth: one down, two up.
TEST(SafeEntryName, StaysInsideTheExtractionFolder) {
  for (std::string_view name : {"a", "a/b", "a/./b", "./a", "a/../b.txt", "dir/", "a//b", "..a", "a/.."})
    EXPECT_TRUE(is_safe_entry_name(name)) << name;
  // The sv suffix keeps the length of each literal. Without it "a\0b" would end at the NUL and be
  // tested as plain "a", which is accepted.
  for (std::string_view name : {"../evil"sv, "/etc/evil"sv, "a/../../evil"sv, ".."sv, "./../evil"sv, "a//../../evil"sv,
                                "a/./../.."sv, "a\0b"sv})
    EXPECT_FALSE(is_safe_entry_name(name)) << name;
}

class ExtractTest : public testing::IsolatedTest {
 protected:
  // Not created by the fixture: the extraction has to make it.
  fs::path out() const { return tmp() / "extracted"; }

  Result<void> extract(const std::vector<ZipEntry>& entries) { return extract_zip(make_zip(entries), out()); }

  // A failed walk is reported with EXPECT because ASSERT can't be used in a function that returns
  // a value.
  std::vector<fs::path> bundles(std::string_view suffix) const {
    std::vector<fs::path> found;
    auto walked = find_plugin_bundles(out(), suffix, found);
    EXPECT_TRUE(walked.ok()) << walked.error().message;
    return found;
  }
};

TEST_F(ExtractTest, BundleFoldersMadeOnlyAsParentsOfFilesAreFound) {
  ASSERT_TRUE(
      extract({{"Foo.vst3/Contents/Info.plist", "vst3 plist"}, {"Foo.component/Contents/Info.plist", "au plist"}})
          .ok());
  EXPECT_EQ(read_file(out() / "Foo.vst3/Contents/Info.plist"), "vst3 plist");
  EXPECT_THAT(bundles(vst3_suffix), ElementsAre(out() / "Foo.vst3"));
  EXPECT_THAT(bundles(au_suffix), ElementsAre(out() / "Foo.component"));
}

TEST_F(ExtractTest, UnsafeNamesAreSkippedAndTheRestIsExtracted) {
  // An absolute name that points into this test's own folder, so a faulty
  // extractor cannot reach the real /etc.
  const std::string absolute = (tmp() / "absolute-evil").string();
  // Unsafe entries don't fail the extraction; it succeeds without them.
  auto extracted = extract({{"../evil", "x"},
                            {absolute, "x"},
                            {"a/../../evil", "x"},
                            {"a/./b", "dot"},
                            {"c/../d.txt", "parent step"},
                            {"ok/", "", Kind::Directory}});
  ASSERT_TRUE(extracted.ok()) << extracted.error().message;
  // "c/" is there although no file is in it: the folder is made on the way through "c/../d.txt",
  // and the file lands beside it.
  EXPECT_THAT(tree(out()), ElementsAre("a/", "a/b", "c/", "d.txt", "ok/"));
  EXPECT_EQ(read_file(out() / "a/b"), "dot");
  // Lists the parent folder as well, where "../evil", "a/../../evil" and the absolute name would
  // have landed.
  EXPECT_THAT(tree(tmp()), ElementsAre("extracted/", "extracted/a/", "extracted/a/b", "extracted/c/", "extracted/d.txt",
                                       "extracted/ok/"));
}

TEST_F(ExtractTest, NothingButTheContentIsTakenFromTheArchive) {
  // The mask is fixed so that the modes below are known: 0666 without 022 is 0644 for files, 0777
  // without 022 is 0755 for folders. It belongs to the whole process, so it is put back before the
  // first ASSERT can leave the test.
  const mode_t old_mask = ::umask(022);
  const std::time_t year_2001 = 1'000'000'000;
  auto extracted = extract({ZipEntry("bin/tool", "#!/bin/sh\n").mode(04755).modified(year_2001),
                            {"bin/link", "../../../../etc/passwd", Kind::Symlink},
                            ZipEntry("private/", "", Kind::Directory).mode(0700)});
  ::umask(old_mask);
  ASSERT_TRUE(extracted.ok()) << extracted.error().message;

  // Neither the setuid bit nor the execute bits of 04755 survive, and the folder does not get the
  // archive's 0700.
  EXPECT_EQ(fs::status(out() / "bin/tool").permissions(), fs::perms(0644));
  EXPECT_EQ(fs::status(out() / "private").permissions(), fs::perms(0755));
  // The archive's time is in 2001, so any time within the last hour shows it was not copied.
  EXPECT_GT(fs::last_write_time(out() / "bin/tool"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  // symlink_status does not follow links, so a real link would fail here. The entry must be a
  // plain file with the link's target as its text.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(out() / "bin/link")));
  EXPECT_EQ(read_file(out() / "bin/link"), "../../../../etc/passwd");
}

TEST_F(ExtractTest, LargeEntriesStreamWholeAndTheLaterOfTwoNamesWins) {
  // The 17 extra bytes leave a short last piece for the usual buffer sizes, and the varying
  // content makes lost or swapped pieces show.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  // libzip refuses to write two entries of one name, so the second is renamed in the bytes.
  const std::string archive =
      patch_bytes(make_zip({{"same-name-1", "first"}, {"big.bin", large}, {"same-name-2", "second"}}), "same-name-2",
                  "same-name-1");

  // The two names are equally long, so the renaming moved no offset and changed no recorded
  // length.
  ASSERT_TRUE(extract_zip(archive, out()).ok());
  EXPECT_EQ(read_file(out() / "big.bin"), large);
  EXPECT_EQ(read_file(out() / "same-name-1"), "second");
}

TEST_F(ExtractTest, FailuresNameTheEntryAndKeepWhatWasWritten) {
  struct Case {
    std::string what;
    std::string archive;
    std::string error;
  };
  // The entry is stored uncompressed, so its text can be found in the archive. Changing one letter
  // leaves the sizes right and only the checksum wrong.
  const std::string damaged = patch_bytes(
      make_zip({{"good.txt", "fine"}, ZipEntry("bad.txt", "original content").stored()}), "original", "0riginal");
  // Entries are numbered from zero, so #1 is the second. In the case with two failures, both #1
  // and #2 are bad, and the error has to be that of the earlier entry, whichever worker fails
  // first.
  const Case cases[] = {
      {"damaged content", damaged, "failed to write extracted file " + (out() / "bad.txt").string() + ": CRC error"},
      {"encrypted entry", make_zip({{"good.txt", "fine"}, ZipEntry("secret.txt", "hidden").encrypted()}),
       "failed to read zip entry #1: No password provided"},
      {"file in the way of a folder", make_zip({{"good.txt", "fine"}, {"good.txt/inner", "x"}}),
       "failed to create extraction parent directory: Not a directory (os error 20)"},
      {"the earlier of two failures",
       patch_bytes(make_zip({{"good.txt", "fine"},
                             ZipEntry("secret.txt", "hidden").encrypted(),
                             ZipEntry("bad.txt", "original content").stored()}),
                   "original", "0riginal"),
       "failed to read zip entry #1: No password provided"},
      {"folder in the way of a file", make_zip({{"good.txt", "fine"}, {"d/", "", Kind::Directory}, {"d", "x"}}),
       "failed to create extracted file " + (out() / "d").string() + ": Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    auto extracted = extract_zip(c.archive, out());
    ASSERT_FALSE(extracted.ok()) << c.what;
    EXPECT_EQ(extracted.error().message, c.error) << c.what;
    // good.txt comes first in every archive, and a later entry's failure must not remove it.
    EXPECT_EQ(read_file(out() / "good.txt"), "fine") << c.what;
  }
}

// Found by fuzzing: a folder spelled with a trailing "." that another worker
// made at the same moment crashed the extraction.
TEST_F(ExtractTest, FoldersSpelledWithDotsAreMadeWhileOtherWorkersMakeThem) {
  // Each pair spells one folder in two ways, such as "./d0/./first.txt" and "d0//second.txt", so
  // two workers can try to make d0 at once.
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 32; ++i) {
    entries.push_back({"./d" + std::to_string(i) + "/./first.txt", "1"});
    entries.push_back({"d" + std::to_string(i) + "//second.txt", "2"});
  }
  const std::string archive = make_zip(entries);
  // Whether workers collide depends on timing, so a single pass could succeed by luck. The folder
  // is removed each round because existing folders would leave nothing to race for.
  for (int round = 0; round < 100; ++round) {
    fs::remove_all(out());
    ASSERT_TRUE(extract_zip(archive, out()).ok());
  }
  EXPECT_EQ(read_file(out() / "d31" / "first.txt"), "1");
  EXPECT_EQ(read_file(out() / "d31" / "second.txt"), "2");
}

TEST_F(ExtractTest, DataThatIsNotAZipLeavesAnEmptyFolder) {
  for (const std::string data : {"this is not a zip archive", ""}) {
    auto extracted = extract_zip(data, out());
    ASSERT_FALSE(extracted.ok());
    EXPECT_EQ(extracted.error().message, "invalid zip file: Not a zip archive");
    // The folder is there even after the failure, so callers can't take its existence as a sign of
    // success.
    EXPECT_TRUE(fs::is_directory(out()));
    EXPECT_THAT(tree(out()), IsEmpty());
  }
}

TEST_F(ExtractTest, UnpackingStartsFromAnEmptyFolder) {
  const fs::path package = tmp() / "package.zip";
  // The second package shares no name with the first, so anything left of the old one would show
  // in the tree.
  testing::write_file(package, make_zip({{"Old.vst3/Contents/old.txt", "v1"}, {"notes.txt", "v1"}}));
  ASSERT_TRUE(unpack_package(package, out()).ok());
  testing::write_file(package, make_zip({{"New.vst3/Contents/new.txt", "v2"}}));
  ASSERT_TRUE(unpack_package(package, out()).ok());
  EXPECT_THAT(tree(out()), ElementsAre("New.vst3/", "New.vst3/Contents/", "New.vst3/Contents/new.txt"));

  auto missing = unpack_package(tmp() / "gone.zip", out());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "failed to open downloaded zip: No such file or directory (os error 2)");
}

// Both ways in: bytes in memory, and a package file read as needed.
Result<void> extract_both_ways(const std::string& archive, const fs::path& package, const fs::path& out,
                               bool from_file) {
  if (!from_file) return extract_zip(archive, out);
  testing::write_file(package, archive);
  return unpack_package(package, out);
}

TEST_F(ExtractTest, EntriesThatShareStoredBytesAreRefusedBeforeAnythingIsWritten) {
  const std::string plain = make_zip({ZipEntry("a.txt", std::string(100, 'a')).stored(),
                                      ZipEntry("b.txt", std::string(100, 'b')).stored(),
                                      {"c.txt", "c"}});
  // Read from the finished archive because the offsets depend on the headers libzip wrote.
  const std::uint32_t a_offset = central_field(plain, "a.txt", CentralField::LocalHeaderOffset);
  const std::uint32_t b_offset = central_field(plain, "b.txt", CentralField::LocalHeaderOffset);
  const std::uint32_t a_stored = central_field(plain, "a.txt", CentralField::CompressedSize);
  struct Case {
    std::string what;
    std::string archive;
    std::string error;
  };
  // a.txt is stored, so it takes 100 bytes; claiming 140 reaches into the record of b.txt. c.txt
  // is the last entry, so claiming 200 bytes for its single letter runs into the central directory
  // that follows.
  const Case cases[] = {
      {"two records of one entry", set_central_field(plain, "b.txt", CentralField::LocalHeaderOffset, a_offset),
       "invalid zip file: entry #1 overlaps entry #0"},
      {"data that runs into the next entry",
       set_central_field(plain, "a.txt", CentralField::CompressedSize, a_stored + 40),
       "invalid zip file: entry #1 overlaps entry #0"},
      {"data that runs into the central directory",
       set_central_field(plain, "c.txt", CentralField::CompressedSize, 200),
       "invalid zip file: entry #2 overlaps the central directory"},
  };
  // The messages blame entry #1 for overlapping #0, which supposes that a.txt lies before b.txt in
  // the archive.
  ASSERT_LT(a_offset, b_offset);
  for (const auto& c : cases) {
    for (const bool from_file : {false, true}) {
      fs::remove_all(out());
      auto extracted = extract_both_ways(c.archive, tmp() / "package.zip", out(), from_file);
      ASSERT_FALSE(extracted.ok()) << c.what;
      EXPECT_EQ(extracted.error().message, c.error) << c.what << (from_file ? " (file)" : " (memory)");
      // Even entries without a flaw must not be written: the layout is checked as a whole first.
      EXPECT_THAT(tree(out()), IsEmpty()) << c.what;
    }
  }
  // The unpatched archive extracts, so the refusals above come from the patches and not from how
  // it was built.
  EXPECT_TRUE(extract_both_ways(plain, tmp() / "package.zip", out(), true).ok());
}

TEST_F(ExtractTest, DeclaredSizesBeyondTheFreeSpaceAreRefusedBeforeAnythingIsWritten) {
  // Each entry claims nearly 4 GiB (all ones would mean "see the ZIP64 field");
  // enough of them outgrow any disk this runs on.
  fs::create_directories(out());
  const std::uint64_t claimed = 0xfffffff0;
  // The division rounds down, and one more entry takes the sum past the free space. With
  // 100,000,000,000 bytes free, 23 entries would still fit, so 24 are made and claim
  // 103,079,214,720.
  const std::size_t count = static_cast<std::size_t>(free_space(out()).value() / claimed + 1);
  std::vector<ZipEntry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.emplace_back("part" + std::to_string(i), "x");
  std::string archive = make_zip(entries);
  for (const auto& entry : entries)
    archive = set_central_field(archive, entry.name, CentralField::UncompressedSize, claimed);

  for (const bool from_file : {false, true}) {
    auto extracted = extract_both_ways(archive, tmp() / "package.zip", out(), from_file);
    ASSERT_FALSE(extracted.ok());
    // Every entry counts with 8 KiB for its blocks and inode.
    const std::string needed = std::to_string(count * (claimed + 8192));
    // The needed bytes are exact, but the free space can change while the test runs, so any number
    // is accepted there.
    EXPECT_THAT(extracted.error().message, MatchesRegex("not enough free space: " + needed +
                                                        " bytes needed, [0-9]+ bytes free in " + out().string()));
    EXPECT_THAT(tree(out()), IsEmpty());
  }
}

TEST_F(ExtractTest, ContentBeyondItsDeclaredSizeIsNotWritten) {
  // Really 1 MiB of zeros, declared as 1000 bytes. The free space check counts declared sizes, so
  // it means something only if the writing holds to them.
  const std::string archive =
      set_central_field(make_zip({{"small.txt", "fine"}, {"bomb.bin", std::string(1 << 20, '\0')}}), "bomb.bin",
                        CentralField::UncompressedSize, 1000);
  auto extracted = extract_zip(archive, out());
  ASSERT_FALSE(extracted.ok());
  EXPECT_EQ(extracted.error().message, "failed to write extracted file " + (out() / "bomb.bin").string() +
                                           ": content is larger than the declared 1000 bytes");
  // The file begun before the failure may stay, but never with more than it declared.
  EXPECT_LE(fs::file_size(out() / "bomb.bin"), 1000u);
}

// Letters are folded the same whatever the user's locale: under Turkish rules
// "I" lowers to a dotless i, which would make ".ZIP" no ZIP package.
TEST(CaseFolding, IsTheSameUnderATurkishLocale) {
  // Loading throws when the system lacks the locale. That fails the test instead of skipping it,
  // and happens before the global locale is touched.
  std::locale turkish;
  try {
    turkish = std::locale("tr_TR.UTF-8");
  } catch (const std::runtime_error&) {
    FAIL() << "the tr_TR.UTF-8 locale is missing; scripts/install-deps.sh generates it";
  }
  // Setting a named locale as the global one also sets the C library's, so functions such as
  // tolower follow Turkish rules from here on.
  const std::locale previous = std::locale::global(turkish);
  // Restores the locale on every way out, an exception included, so that later tests in this
  // process don't run under Turkish rules.
  struct Restore {
    std::locale locale;
    ~Restore() { std::locale::global(locale); }
  } restore{previous};

  EXPECT_TRUE(has_extension("MIXING-SUITE.ZIP", "zip"));
  EXPECT_EQ(ascii_lower("DIGITAL DELAY.VST3"), "digital delay.vst3");
  const std::string digest = hex_sha256("package");
  std::string shouted = digest;
  // Raises only a to f, by plain arithmetic ('a' is 97, 'A' is 65), so the test's own preparation
  // does not depend on the locale.
  std::ranges::transform(shouted, shouted.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
  EXPECT_TRUE(digests_match(digest, shouted));
  // Entry names that a case-insensitive disk takes for one file are written in order.
  EXPECT_EQ(folded_entry_steps("PLUGINS/MIX.VST3/INFO.PLIST"),
            (std::vector<std::string>{"plugins", "mix.vst3", "info.plist"}));
}

// A disk that folds letter case or normalises Unicode may take a name with a
// non-ASCII step for another ("\u212A", the Kelvin sign, is "k" there; "\u017F",
// the long s, is "s"), so such names are never written side by side.
TEST(CaseFolding, NamesWithNonAsciiStepsCannotBeToldApart) {
  // One such step is enough to give nullopt for the whole name, whether it is the file, the bundle
  // or a folder. The last name shows normalisation: its accented letter can also be written as "e"
  // with a combining accent.
  for (const char* name : {"Delay.vst3/Contents/\xE2\x84\xAA.txt", "\xC5\xBFound.vst3/x", "Caf\xC3\xA9/info"})
    EXPECT_EQ(folded_entry_steps(name), std::nullopt) << name;
}

}  // namespace
}  // namespace ta::archive
