// The body writer: what reaches the file and the digest, in order, whatever
// the sizes of the chunks handed to it.

#include "net/body_writer.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace ta::net {
namespace {

// `length` bytes that differ from block to block, so that a block out of place shows.
std::string pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  return bytes;
}

class BodyWriterTest : public testing::IsolatedTest {
 protected:
  std::filesystem::path target = tmp() / "package.zip";
};

TEST_F(BodyWriterTest, ChunksOfAnySizeReachTheFileAndTheDigestInOrder) {
  const std::string body = pattern(9 * 1024 * 1024 + 17);  // several blocks and a partial one
  for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{16384}, std::size_t{3 * 1024 * 1024 + 5}}) {
    SCOPED_TRACE(chunk);
    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file);
    {
      BodyWriter writer(file.value(), 0, Durability::to_disk);
      for (std::size_t at = 0; at < body.size(); at += chunk)
        ASSERT_TRUE(writer.append(std::string_view(body).substr(at, chunk)));
      EXPECT_EQ(writer.hex_digest().value(), hex_sha256(body));
    }
    ASSERT_TRUE(file.value().commit());
    EXPECT_EQ(testing::read_file(target), body);
  }
}

TEST_F(BodyWriterTest, KeptBytesCountInTheDigestOnlyAndARestartDropsEverything) {
  const std::string kept = pattern(5000), rest = pattern(3 * 1024 * 1024);
  testing::write_file(tmp() / "partial", kept);
  auto continued = AtomicFile::continue_in(target, tmp() / "partial", kept.size());
  ASSERT_TRUE(continued);
  AtomicFile& file = continued.value().first;
  {
    BodyWriter writer(file, kept.size(), Durability::not_needed);
    writer.hash_only(kept);
    ASSERT_TRUE(writer.append(rest));
    EXPECT_EQ(writer.hex_digest().value(), hex_sha256(kept + rest));

    ASSERT_TRUE(writer.restart());
    ASSERT_TRUE(writer.append("whole body"));
    EXPECT_EQ(writer.hex_digest().value(), hex_sha256("whole body"));
  }
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(testing::read_file(target), "whole body");
}

}  // namespace
}  // namespace ta::net
