/*
 * Tests the binary model format through its three users: BinaryWriter produces a fixed-size magic
 * header, 32-bit integers and padded blocks, and BinaryReader and MemoryMapper must take the same
 * bytes apart again. Reads have to follow the order of the writes, since nothing in the bytes
 * names a field. Malformed images are built by hand, and the exact error texts are compared. The
 * last test maps real files, with locking into memory deliberately refused.
 */
#include "ravix/system/binary_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <cstring>
#include <sstream>

#include "port/testing/temp_root.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// The word is stored with its terminating NUL and the rest stays 'x', so a reader has to stop at
// the NUL. The word must be shorter than kMagicHeaderSize, or the copy would overrun the string.
std::string header(const std::string& word) {
  std::string h(kMagicHeaderSize, 'x');
  std::memcpy(&h[0], word.c_str(), word.size() + 1);
  return h;
}

// Turns an exception into its message. The "no error" result makes a body that unexpectedly
// succeeds fail the caller's comparison.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(BinaryFramingTest, WriterAndReaderAgreeOnPadding) {
  std::ostringstream out;
  BinaryWriter writer(&out);
  writer.writeBytes(header("model").data(), kMagicHeaderSize, false);
  writer.writeUInt32(7);
  writer.writeUInt32(42);
  const float block[3] = {1.5f, 2.5f, 3.5f};
  writer.writeBytes(block, sizeof block, true);
  const std::string bytes = out.str();
  // Header and two integers end at 128 + 4 + 4 = 136. The next multiple of 16 is 144, so 8 spaces
  // come before the 12 bytes of floats.
  ASSERT_EQ(bytes.size(), 128u + 4 + 4 + 8 + 12);
  EXPECT_EQ(bytes.substr(136, 8), std::string(8, ' '));

  std::istringstream in(bytes);
  BinaryReader reader(&in, "model");
  reader.checkVersion(7);
  EXPECT_EQ(reader.readUInt32(), 42u);
  float back[3];
  reader.readBytes(back, sizeof back, true);
  EXPECT_TRUE(in.good());
  EXPECT_EQ(std::memcmp(back, block, sizeof block), 0);

  MemoryMapper mapper(bytes.data(), bytes.size(), "model");
  mapper.checkVersion(7);
  EXPECT_EQ(mapper.readUInt32(), 42u);
  const char* mapped = mapper.takeBlock(sizeof block, true);
  // The mapper returns a pointer into the image itself, past the same 8 bytes of padding, rather
  // than a copy.
  EXPECT_EQ(mapped, bytes.data() + 144);
}

TEST(BinaryFramingTest, NoHeaderAlignsFromTheReadersStart) {
  std::string bytes = "ab";
  bytes += std::string("\x05\x00\x00\x00", 4);
  bytes += std::string(12, '-');
  bytes += "BLOCK";
  std::istringstream in(bytes);
  // Alignment counts from where the reader was built, not from the start of the stream: 4 bytes of
  // integer plus 12 dashes make 16. Even the aligned read of 0 bytes has to consume that padding.
  in.ignore(2);
  BinaryReader reader(&in, nullptr);
  EXPECT_EQ(reader.readUInt32(), 5u);
  char block[5];
  reader.readBytes(block, 0, true);
  EXPECT_EQ(reader.position(), 16);
  reader.readBytes(block, 5, false);
  EXPECT_EQ(std::string(block, 5), "BLOCK");
}

TEST(BinaryFramingTest, WrongMagicVersionAndTruncation) {
  // The stored word begins with the expected one, so comparing only the expected length would
  // wrongly accept it.
  std::istringstream prefix(header("model-extended"));
  EXPECT_EQ(errorOf([&] { BinaryReader(&prefix, "model"); }),
            "wrong magic word, expected \"model\", got \"model-extended\"");
  std::istringstream shortHeader("model");
  EXPECT_NE(errorOf([&] { BinaryReader(&shortHeader, "model"); }).find("wrong magic word"), std::string::npos);
  std::istringstream version(header("model") + std::string("\x02\x00\x00\x00", 4));
  BinaryReader reader(&version, "model");
  EXPECT_EQ(errorOf([&] { reader.checkVersion(1); }), "BinaryReader wrong version, expected \"1\", got \"2\"");
  std::istringstream truncated(header("model") + "abc");
  BinaryReader shortReader(&truncated, "model");
  char block[16];
  shortReader.readBytes(block, sizeof block, true);
  // BinaryReader reports a short block through the stream's fail state, not by throwing, so
  // callers must check the stream.
  EXPECT_TRUE(truncated.fail());

  const std::string image = header("model") + std::string("\x03\x00\x00\x00", 4) + "xyz";
  MemoryMapper mapper(image.data(), image.size(), "model");
  EXPECT_EQ(errorOf([&] { mapper.checkVersion(4); }), "MemoryMapper wrong version, expected \"4\", got \"3\"");
  // The image is 135 bytes, which leaves at most 7 after the header, so 8 cannot fit.
  EXPECT_NE(errorOf([&] { mapper.takeBlock(8, true); }).find("runs past the end"), std::string::npos);
  EXPECT_NE(errorOf([&] { MemoryMapper(image.data(), 10, "model"); }).find("wrong magic word"), std::string::npos);
}

class CapturingLogger : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.push_back(text); }
  mutable std::vector<std::string> lines;
};

TEST(MemoryMapTest, MapsFilesAndSurvivesARefusedLock) {
  port::testing::TempRoot root;
  const std::string path = root.writeFile("model.bin", std::string(100000, 'm'));
  auto sink = boost::make_shared<CapturingLogger>();
  util::registerLogger(sink, "");
  rlimit saved{};
  getrlimit(RLIMIT_MEMLOCK, &saved);
  rlimit none = saved;
  // Only the soft limit drops to zero, so the saved value can be put back without privileges.
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &none), 0);
  auto map = mapFile(path);
  setrlimit(RLIMIT_MEMLOCK, &saved);
  util::registerLogger(nullptr, "");
  ASSERT_EQ(map->size(), 100000u);
  EXPECT_EQ(map->begin()[99999], 'm');
  // Root is not bound by the lock limit, so the refusal and its single log line are expected only
  // for other users.
  if (geteuid() != 0) {
    ASSERT_TRUE(map->mlockErrno());
    ASSERT_EQ(sink->lines.size(), 1u);
    EXPECT_EQ(sink->lines[0].rfind("Could not mlock \"" + path + "\" due to error ", 0), 0u);
  }
  const std::string empty = root.writeFile("empty", "");
  EXPECT_EQ(errorOf([&] { MemoryMap m(empty); }).rfind("Error memory mapping \"" + empty + "\"", 0), 0u);
  EXPECT_THROW(MemoryMap(root.at("missing")), boost::filesystem::filesystem_error);
  EXPECT_THROW(MemoryMap(root.path()), boost::filesystem::filesystem_error);
}

}  // namespace
}  // namespace ravix
