/*
 * Tests packing named byte blobs into a compressed tar archive in memory, and the streams that
 * read and write a byte vector. Archives go both ways between Archiver and the system's tar and
 * gzip, so an error shared by its own read and write would still show. Other cases pin down what
 * reading does to a map that already has entries. The stream test captures log lines, because a
 * missing flush is reported only there.
 */
#include "ravix/system/blob_streams.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <iterator>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using port::testing::runProgram;
using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string saveBlob(const port::testing::TempRoot& root, const std::string& name, const Bytes& blob) {
  return root.writeFile(name, std::string(blob.begin(), blob.end()));
}

TEST(ArchiverTest, ArchivesCheckedByTarAndGzip) {
  port::testing::TempRoot root;
  Archiver::Entries entries{{"b/model.bin", Bytes(5000, 7)}, {"a.txt", bytesOf("alpha\n")}, {"empty", {}}};
  Bytes blob;
  Archiver::write(entries, blob);
  const std::string path = saveBlob(root, "out.tar.gz", blob);
  EXPECT_EQ(runProgram("/bin/gzip", {"-t", path}, "", true).code, 0);
  const auto listing = runProgram("/bin/tar", {"-tzvf", path});
  EXPECT_EQ(listing.code, 0);
  EXPECT_NE(listing.output.find("-rw-r--r--"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find(" 5000 "), std::string::npos) << listing.output;
  // The entries were given with "b/model.bin" first, yet the archive must list them in name order.
  EXPECT_LT(listing.output.find("a.txt"), listing.output.find("b/model.bin"));
  EXPECT_LT(listing.output.find("b/model.bin"), listing.output.find("empty"));
  EXPECT_EQ(runProgram("/bin/tar", {"-xzOf", path, "a.txt"}).output, "alpha\n");
  Archiver::Entries back;
  Archiver::read(blob, back);
  EXPECT_EQ(back, entries);
  Bytes again;
  Archiver::write(entries, again);
  // The output must depend on the entries alone, so packing them twice gives identical bytes.
  EXPECT_EQ(again, blob);
}

TEST(ArchiverTest, EmptyArchive) {
  Bytes blob;
  Archiver::write({}, blob);
  Archiver::Entries back{{"kept", {1}}};
  Archiver::read(blob, back);
  // Reading adds to the map and does not clear it, so "kept" survives an archive without entries.
  EXPECT_EQ(back.size(), 1u);
}

TEST(ArchiverTest, ArchivesMadeByTarReadBack) {
  port::testing::TempRoot root;
  root.writeFile("src/a", "first");
  root.writeFile("src/sub/b", std::string(70000, 'b'));
  const std::string dir = root.at("src");
  // The flags make one gzipped and one plain archive. The reader gets no hint which it is and must
  // detect it.
  for (const char* flags : {"czf", "cf"}) {
    const std::string out = root.at(std::string("made.") + flags);
    ASSERT_EQ(runProgram("/bin/tar", {flags, out, "-C", dir, "./a", "sub/b"}).code, 0);
    std::ifstream in(out, std::ios::binary);
    const Bytes blob((std::istreambuf_iterator<char>(in)), {});
    Archiver::Entries back;
    Archiver::read(blob, back);
    // tar stores this member as "./a", and the reader must drop the leading "./" from the key.
    ASSERT_EQ(back.count("a"), 1u) << flags;
    EXPECT_EQ(back["a"], bytesOf("first"));
    EXPECT_EQ(back["sub/b"].size(), 70000u);
  }
}

TEST(ArchiverTest, BadInputLeavesTheMapAlone) {
  Archiver::Entries entries{{"kept", {1}}};
  Bytes junk = bytesOf("this is not an archive at all");
  try {
    Archiver::read(junk, entries);
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    // Junk may be refused on opening or at the first header, so either message is accepted.
    EXPECT_TRUE(what.rfind("Unable to open archive for reading : archive_read_open_memory returned ", 0) == 0 ||
                what.rfind("Failure while iterating archive : archive_read_next_header returned ", 0) == 0)
        << what;
  }
  Bytes blob;
  Archiver::write({{"x", Bytes(3000, 1)}, {"y", Bytes(10, 2)}}, blob);
  // Half of a compressed archive breaks off midway. The map must still hold one entry afterwards,
  // so nothing unpacked before the failure may reach it.
  blob.resize(blob.size() / 2);
  EXPECT_THROW(Archiver::read(blob, entries), std::runtime_error);
  EXPECT_EQ(entries.size(), 1u);
  Bytes empty;
  // Zero bytes are an error, unlike a valid archive with no entries.
  EXPECT_THROW(Archiver::read(empty, entries), std::runtime_error);
}

class CapturingLogger : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.push_back(text); }
  // Mutable because logMessage is const in the interface but has to record the line.
  mutable std::vector<std::string> lines;
};

TEST(BlobStreamTest, WritesReachTheVectorAndMissingFlushIsReported) {
  auto sink = boost::make_shared<CapturingLogger>();
  util::registerLogger(sink, "");
  Bytes out;
  {
    BlobOStream stream(out);
    stream << "abcdef";
  }
  // The bytes arrive even without a flush; the omission only costs a warning, logged when the
  // stream is destroyed at the end of the block.
  EXPECT_EQ(out, bytesOf("abcdef"));
  EXPECT_EQ(sink->lines, (std::vector<std::string>{"Flush was not called on BlobOStream before destruction"}));
  sink->lines.clear();
  {
    Bytes other;
    BlobOStream stream(other);
    stream << "x";
    stream.flush();
  }
  EXPECT_TRUE(sink->lines.empty());
  // Removes the sink again so that later log lines do not go to this test's logger.
  util::registerLogger(nullptr, "");
  BlobIStream in(out);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "abcdef");
  const Bytes none;
  BlobIStream empty(none);
  EXPECT_EQ(empty.get(), std::char_traits<char>::eof());
  EXPECT_FALSE(empty.good());
}

}  // namespace
}  // namespace ravix
