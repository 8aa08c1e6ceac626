// Writes the extraction fuzzer's seed archives into the folder given as the
// only argument: packages laid out as the vendor ships them and the shapes
// the extraction tests use (stored, encrypted, links, duplicate and unsafe
// names, damaged content), each small enough to mutate quickly.
//   build/fuzz/fuzz/ta_zip_seeds fuzz/corpus/extract

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/zip_builder.hpp"

using ta::testing::make_zip;
using ta::testing::patch_bytes;
using ta::testing::ZipEntry;
using Kind = ta::testing::ZipEntry::Kind;

// Exit status is 2 for a wrong argument count, 1 when a seed cannot be written and 0 once all are.
// The first failure ends the run, and the seeds written before it stay in the folder.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // A folder that already exists is no error, so the tool can be run again over its own output. A
  // folder that cannot be made throws and ends the program.
  std::filesystem::create_directories(folder);

  const std::string plist =
      "<?xml version=\"1.0\"?><plist><dict><key>CFBundleName</key><string>Delay</string></dict></plist>";
  // Each pair is a file name without ".zip" and the archive's bytes. Where `patch_bytes` swaps a
  // name or content, the new text has the old one's length ("XXa/b.txt" and "../b.txtt" are both 9
  // bytes), because ZIP headers record lengths and offsets that must still match. "bad.txt" is
  // stored, so its text stands in the archive as it is and can be patched, which leaves its
  // checksum wrong. "\x7f" is a literal of its own because the E of "ELF" would otherwise be read
  // as one more hex digit. The empty archive is 4 signature bytes and 18 zeros.
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"vst3-and-au", make_zip({{"Delay.component/Contents/Info.plist", plist},
                                {"Delay.vst3/Contents/Info.plist", plist},
                                {"Delay.vst3/Contents/MacOS/Delay",
                                 "\x7f"
                                 "ELF binary"},
                                {"README.txt", "read me"}})},
      {"vst3-only", make_zip({{"Delay.vst3/Contents/Info.plist", "vst3"}})},
      {"folders-first", make_zip({{"Reverb.vst3/", "", Kind::Directory},
                                  {"Reverb.vst3/Contents/", "", Kind::Directory},
                                  {"Reverb.vst3/Contents/Resources/", "", Kind::Directory},
                                  {"Reverb.vst3/Contents/Resources/preset.xml", "<preset/>"}})},
      {"nested-package", make_zip({{"Delay 1.2/Plug-Ins/Delay.vst3/Contents/Info.plist", "vst3"},
                                   {"Delay 1.2/Plug-Ins/Delay.component/Contents/Info.plist", "au"},
                                   {"Delay 1.2/Docs/Manual.pdf", "manual"}})},
      {"stored-entries",
       make_zip({ZipEntry("a.txt", "plain text, not deflated").stored(), ZipEntry("b/c.txt", "also stored").stored()})},
      {"encrypted-entry", make_zip({{"good.txt", "fine"}, ZipEntry("secret.txt", "hidden").encrypted()})},
      {"symlink-entry", make_zip({{"Delay.vst3/Contents/Info.plist", "vst3"},
                                  {"Delay.vst3/Contents/link", "../../../../etc/passwd", Kind::Symlink}})},
      {"modes-and-times", make_zip({ZipEntry("run.sh", "#!/bin/sh\n").mode(04755).modified(0),
                                    ZipEntry("dir/", "", Kind::Directory).mode(0700)})},
      {"duplicate-names",
       patch_bytes(make_zip({{"same-name-1", "first"}, {"same-name-2", "second"}}), "same-name-2", "same-name-1")},
      {"damaged-content",
       patch_bytes(make_zip({{"good.txt", "fine"}, ZipEntry("bad.txt", "original content").stored()}), "original",
                   "0riginal")},
      {"file-then-folder", make_zip({{"good.txt", "fine"}, {"good.txt/inner", "x"}})},
      {"folder-then-file", make_zip({{"d/", "", Kind::Directory}, {"d", "x"}})},
      {"unsafe-names",
       patch_bytes(patch_bytes(make_zip({{"XXa/b.txt", "climb"}, {"Xetc/x", "absolute"}, {"ok.txt", "ok"}}),
                               "XXa/b.txt", "../b.txtt"),
                   "Xetc/x", "/etc/x")},
      {"case-twins", make_zip({{"Delay.VST3/x", "upper"}, {"delay.vst3/x", "lower"}, {"caf\xc3\xa9/x", "utf-8"}})},
      {"dot-steps", make_zip({{"./a/./b.txt", "dots"}, {"a//c.txt", "double slash"}, {"a/d/../e.txt", "back up"}})},
      // libzip writes nothing for an archive without entries: the end record alone.
      {"empty-archive", std::string("PK\x05\x06", 4) + std::string(18, '\0')},
      {"empty-file", make_zip({{"empty", ""}})},
  };
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps a byte that looks like a line break from being translated on platforms
    // that do so. An older seed of the same name is overwritten.
    std::ofstream out(folder / (name + ".zip"), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open shows up here as well: writing to a stream that never opened leaves it in its
    // failed state.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
