// Throughput of the two steps that touch every byte of a package: the digest
// and the extraction.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "archive/zip_extract.hpp"
#include "base/sha256.hpp"
#include "support/zip_builder.hpp"

namespace {
namespace fs = std::filesystem;
using ta::testing::ZipEntry;

// Bytes that compress about as well as plug-in binaries do, not to nothing.
std::string sample_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>((state >> 24) & 0x3f);
  }
  return bytes;
}

void hex_sha256_throughput(benchmark::State& state) {
  const std::string bytes = sample_bytes(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(ta::hex_sha256(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(hex_sha256_throughput)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

// A bundle-shaped package: many small resource files and one large binary.
void extract_zip_throughput(benchmark::State& state) {
  std::vector<ZipEntry> entries;
  std::size_t unpacked = 0;
  for (unsigned i = 0; i < 200; ++i) {
    entries.emplace_back("Bench.vst3/Contents/Resources/file" + std::to_string(i), sample_bytes(16 << 10, i));
    unpacked += 16 << 10;
  }
  entries.emplace_back("Bench.vst3/Contents/MacOS/Bench", sample_bytes(32 << 20, 999));
  unpacked += 32 << 20;
  const std::string archive = ta::testing::make_zip(entries);

  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ta-bench-XXXXXX";
  const fs::path destination = fs::path(::mkdtemp(pattern.data())) / "extracted";
  for (auto _ : state) {
    auto extracted = ta::archive::extract_zip(archive, destination);
    if (!extracted.ok()) state.SkipWithError(extracted.error().c_str());
    state.PauseTiming();
    fs::remove_all(destination);
    state.ResumeTiming();
  }
  fs::remove_all(destination.parent_path());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * unpacked));
}
BENCHMARK(extract_zip_throughput)->Unit(benchmark::kMillisecond);

}  // namespace
