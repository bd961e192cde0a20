// Model archives made by tar: the meta file's forms (current and older),
// MCIDs in hexadecimal, octal and decimal, the meta file written back, the
// engine and model checks, damaged archives; the network cache under two
// threads.
#include "ravix/models/pdc_archive.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ravix/models/dnn_rt_cache.h"
#include "ravix/system/blob_streams.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using Files = std::map<std::string, std::string>;
using test_support::ScopedLogSink;
using test_support::ThrownText;

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Packs files with the system's tar and hands the bytes to the archive reader, so the reader is
// tested against archives it did not write itself.
class PdcArchiveTest : public ::testing::Test {
 protected:
  // The files packed by `tar czf` (or `tar cf` without compression).
  std::vector<unsigned char> tarOf(const Files& files, bool gzip = true) {
    // Each call gets a directory of its own, so files from an earlier archive cannot slip into a
    // later one. The counter is raised here and used again unchanged for the files below.
    const std::string dir = root.makeDir("/pack" + std::to_string(++packs));
    // With -C the names are stored relative to the directory, as "_meta.txt" and not as a full
    // path.
    std::vector<std::string> args = {gzip ? "czf" : "cf", dir + ".tar", "-C", dir};
    // The map is sorted, so the order of entries in the archive is fixed: _meta.txt comes before
    // big.bin, which the shortened archive in a later test depends on.
    for (const auto& file : files) {
      root.writeFile("/pack" + std::to_string(packs) + "/" + file.first, file.second);
      args.push_back(file.first);
    }
    const auto result = port::testing::runProgram("/bin/tar", args, "", true);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(result.code, 0) << result.output;
    return readFile(dir + ".tar");
  }
  // Only the constructor is called, so the error must come from there and not from a later
  // accessor. When nothing is thrown, the result is the text "nothing thrown".
  std::string errorOf(const std::vector<unsigned char>& bytes) {
    return ThrownText<std::runtime_error>(
        [&] { PdcArchive(bytes.data(), static_cast<int>(bytes.size()), "ns"); });
  }

  port::testing::TempRoot root{"pdc"};
  int packs = 0;
};

TEST_F(PdcArchiveTest, MetaFileForms) {
  struct Case {
    Files files;
    uint32_t version;
    int64_t major, minor;
  };
  // The major number follows C prefixes: 0x65 is 101, 101 is itself, and 010 is octal for 8. Where
  // ecid = 9 and serialization_version = 3 are both given, the version is 3. In the last case the
  // meta file has no mcid, and 7.2 comes from _compatibility.txt.
  const std::vector<Case> cases = {
      {{{"_meta.txt", "ecid = 5\ncontent_type = supplemental_model\nmcid = 0x65.3\n"}, {"g.fst", "x"}}, 5, 101, 3},
      {{{"_meta.txt", "# comment\n\necid = 4\ncontent_type = supplemental_model\nmcid = 101.3\n"}}, 4, 101, 3},
      {{{"_meta.txt", "ecid=2\ncontent_type=supplemental_model\nmcid=010.1\n"}}, 2, 8, 1},
      {{{"_meta.txt", "ecid = 9\nserialization_version = 3\ncontent_type = supplemental_model\nmcid = 1.1\n"}},
       3, 1, 1},
      {{{"_meta.txt", "serialization_version = 2\ncontent_type = supplemental_model\n"},
        {"_compatibility.txt", "major_version = 7\nminor_version = 2\n"}},
       2, 7, 2},
  };
  for (const Case& c : cases) {
    const auto bytes = tarOf(c.files);
    const PdcArchive archive(bytes.data(), static_cast<int>(bytes.size()), "ns");
    // The content of the first file is printed on failure to tell which case it was.
    EXPECT_EQ(archive.engineCompatibility().version, c.version) << c.files.begin()->second;
    EXPECT_EQ(archive.engineCompatibility().contentType, "supplemental_model");
    EXPECT_EQ(archive.modelCompatibility().major, c.major) << c.files.begin()->second;
    EXPECT_EQ(archive.modelCompatibility().minor, c.minor);
    EXPECT_EQ(archive.name(), "ns");
    // The meta files are counted too; reading them does not take them out of the archive's files.
    EXPECT_EQ(archive.files().size(), c.files.size());
  }
  // Nothing tells the constructor that this archive is not compressed, so it has to find out from
  // the bytes.
  const auto plain = tarOf({{"_meta.txt", "ecid = 1\ncontent_type = t\nmcid = 0.0\n"}}, false);
  EXPECT_EQ(PdcArchive(plain.data(), static_cast<int>(plain.size()), "").engineCompatibility().contentType, "t")
      << "an uncompressed tar reads alike";
}

TEST_F(PdcArchiveTest, FoldersOfTheArchiveAreNoFiles) {
  root.writeFile("/tree/_meta.txt", "ecid = 5\ncontent_type = t\nmcid = 1.0\n");
  root.writeFile("/tree/sub/g.fst", "fst");
  const std::string dir = root.at("/tree");
  // Packing "." makes tar store entries for the folders and put "./" before each name. The
  // expected list has neither.
  const auto result = port::testing::runProgram("/bin/tar", {"czf", dir + ".tgz", "-C", dir, "."}, "", true);
  ASSERT_EQ(result.code, 0) << result.output;
  const auto bytes = readFile(dir + ".tgz");
  const PdcArchive archive(bytes.data(), static_cast<int>(bytes.size()), "");
  std::vector<std::string> names;
  for (const auto& file : archive.files()) names.push_back(file.first);
  EXPECT_EQ(names, (std::vector<std::string>{"_meta.txt", "sub/g.fst"}));
}

TEST_F(PdcArchiveTest, BadArchivesFailWithTheirMessage) {
  const std::string good = "ecid = 5\ncontent_type = t\nmcid = 1.0\n";
  struct Case {
    Files files;
    std::string error;
  };
  // Each case breaks one thing and leaves the rest valid, so the message can come only from that.
  // The _compatibility.txt cases show that this file is checked even when the meta file already
  // has an mcid.
  const std::vector<Case> cases = {
      {{{"g.fst", "x"}}, "_meta.txt not found"},
      {{{"_meta.txt", "ecid = 5\ncontent_type = t\nmcid = 12\n"}}, "12 is not a valid version string: no dot separator."},
      {{{"_meta.txt", "ecid = 5\ncontent_type = t\nmcid = 1.x\n"}},
       "1.x is not a valid version string: minor version part contains invalid characters."},
      {{{"_meta.txt", "ecid = five\ncontent_type = t\nmcid = 1.0\n"}},
       "In _meta.txt, the value 'five' for key 'ecid' is the wrong type"},
      {{{"_meta.txt", "ecid = 5\nmcid = 1.0\n"}}, "Could not find key 'content_type' in _meta.txt"},
      {{{"_meta.txt", "ecid = 5\ncontent_type = t\n"}}, "Could not find key 'mcid' in _meta.txt"},
      {{{"_meta.txt", good}, {"_compatibility.txt", "major_version = x\nminor_version = 1\n"}},
       "In _compatibility.txt, the value 'x' for key 'major_version' is the wrong type"},
      {{{"_meta.txt", good}, {"_compatibility.txt", "major_version = 1\n"}},
       "Could not find key 'minor_version' in _compatibility.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(tarOf(c.files)), c.error);

  // Damaged archives: cut short, compressed data garbled, a tar whose
  // header claims more bytes than follow.
  auto cut = tarOf({{"_meta.txt", good}, {"big.bin", std::string(20000, 'q')}});
  // Half of the gzip stream is missing, so decompression runs out of input.
  cut.resize(cut.size() / 2);
  auto garbled = tarOf({{"_meta.txt", good}});
  // Starting at 12 spares the 10-byte gzip header, and stopping 8 bytes early spares the trailer.
  // The data still looks like gzip, and the damage shows only while it is being decompressed.
  for (size_t i = 12; i < garbled.size() - 8; ++i) garbled[i] ^= 0x5a;
  auto lying = tarOf({{"_meta.txt", good}, {"big.bin", std::string(4000, 'q')}}, false);
  // Tar works in blocks of 512 bytes: one for the header of _meta.txt, one for its text and one
  // for the header of big.bin. Only 100 of the 4000 bytes that this last header announces are
  // left.
  lying.resize(512 * 3 + 100);
  for (const auto& bytes : {cut, garbled, lying, std::vector<unsigned char>{'n', 'o'}}) {
    const std::string error = errorOf(bytes);
    // The wording is left open for damaged data. What counts is that a std::runtime_error is
    // thrown and not some other type.
    EXPECT_NE(error, "nothing thrown");
    EXPECT_EQ(error.find("other exception"), std::string::npos) << error;
  }
  EXPECT_NE(ThrownText<std::runtime_error>([] { PdcArchive(nullptr, -1, ""); }), "nothing thrown");
}

TEST_F(PdcArchiveTest, WrittenMetaFileReadsBackWithTar) {
  const auto bytes = tarOf({{"_meta.txt", "ecid = 5\ncontent_type = supplemental_model\nmcid = 0x65.3\n"}});
  PdcArchive archive(bytes.data(), static_cast<int>(bytes.size()), "ns");
  struct Case {
    uint32_t version;
    std::string text;
  };
  // The same MCID is written in two ways: version 5 gives the major in hexadecimal, 0x65.3, and
  // version 4 in decimal, 101.3.
  for (const Case& c : {Case{5, "ecid = 5\ncontent_type = supplemental_model\nmcid = 0x65.3\n"},
                        Case{4, "ecid = 4\ncontent_type = supplemental_model\nmcid = 101.3\n"}}) {
    // Replaces the meta file inside the archive, which is why one archive can serve both rounds.
    archive.writeMetaFile(EngineCompatibilityInfo{c.version, "supplemental_model"}, archive.modelCompatibility());
    std::vector<unsigned char> out;
    Archiver::write(archive.files(), out);
    const std::string path = root.writeFile("/written.tgz", std::string(out.begin(), out.end()));
    // The O option sends the extracted file to standard output, so the text is compared as tar
    // sees it, without unpacking to disk.
    const auto listed = port::testing::runProgram("/bin/tar", {"xzOf", path, "_meta.txt"});
    EXPECT_EQ(listed.output, c.text);
    const PdcArchive back(out.data(), static_cast<int>(out.size()), "");
    EXPECT_EQ(back.modelCompatibility().major, 101);
    EXPECT_EQ(back.modelCompatibility().minor, 3);
  }
  // The boundary case: 100 stays decimal even in version 5, while the 101 used above is written as
  // 0x65.
  archive.writeMetaFile(EngineCompatibilityInfo{5, "t"}, ModelCompatibilityInfo(100, 0));
  EXPECT_EQ(archive.getMetaProperties().get("mcid"), "100.0") << "only majors above 100 are hexadecimal";
}

TEST(CompatibilityTest, EngineAndModelChecks) {
  const EngineCompatibilityInfo engine{6, "supplemental_model"};
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { engine.verifyEngineCompatibility(2, 5, "supplemental_model"); }),
            "Unsupported engine version. Expected version between 2 and 5, but got 6");
  // The range is wide enough for version 6 here, so the check gets as far as the content type.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { engine.verifyEngineCompatibility(2, 9, "other"); }),
            "Invalid content type.  Expected 'other' got 'supplemental_model'");
  // Both ends of the range are inclusive: 6 is accepted between 6 and 6.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { engine.verifyEngineCompatibility(6, 6, "supplemental_model"); }),
            "nothing thrown");

  using M = ModelCompatibilityInfo;
  // The dynamic model comes first and the static model second. A dynamic major of 0 passes against
  // 7, whereas 8 against 7 is refused.
  EXPECT_EQ(ThrownText<std::runtime_error>([] { M::verifyModelCompatibility(M(0, 9), M(7, 2)); }), "nothing thrown");
  EXPECT_EQ(ThrownText<std::runtime_error>([] { M::verifyModelCompatibility(M(8, 0), M(7, 2)); }),
            "incompatible MCID values: static model version 7.2 dynamic model version 8.0");
  ScopedLogSink log;
  // With equal majors a difference in the minor is never an error. A newer dynamic minor, 3
  // against 2, logs one line, and an older one, 1 against 2, logs nothing, so one line is expected
  // in all.
  M::verifyModelCompatibility(M(7, 3), M(7, 2));
  M::verifyModelCompatibility(M(7, 1), M(7, 2));
  const auto lines = log.sink->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::make_pair(4, std::string("Dynamic model MCID minor version 3 > static model MCID minor "
                                                    "version 2")));
}

// A file source that counts its loads and holds each until let go.
class GatedSource : public DnnRtSource {
 public:
  boost::shared_ptr<inference::Network> load(const std::string&) override {
    // Counted before the wait, so that the test can see a load has begun while it is still held.
    ++loads;
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is checked before sleeping, so a release that came earlier is not missed. The
    // gate stays open afterwards, and later loads pass straight through.
    released.wait(lock, [this] { return open; });
    return boost::make_shared<inference::Network>();
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    released.notify_all();
  }
  // Atomic because the test polls it from its own thread without taking the mutex.
  std::atomic<int> loads{0};
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
};

TEST(DnnRtCacheTest, TwoThreadsShareOneLoad) {
  port::testing::TempRoot root("dnncache");
  const std::string path = root.writeFile("/a.dnn", "network");
  const std::string same = root.writeFile("/b.dnn", "network");
  const std::string other = root.writeFile("/c.dnn", "another network");
  const auto source = boost::make_shared<GatedSource>();
  DnnRtCache cache(source);
  ScopedLogSink log;
  boost::shared_ptr<inference::Network> first, second;
  std::thread a([&] { first = cache.load(path); });
  // Makes sure that the first thread is inside the source before the second one starts, so the
  // load under way belongs to a.dnn.
  ASSERT_TRUE(port::testing::eventually([&] { return source->loads == 1; }));
  std::thread b([&] { second = cache.load(same); });
  // The second thread may reach the cache before or after this point. Either way it must end up
  // with the first thread's network and not start a load.
  source->release();
  a.join();
  b.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second) << "identical files share one network";
  EXPECT_EQ(source->loads, 1);
  int loadedLines = 0;
  // rfind with position 0 matches only at the start of the text, and the comparison adds 0 or 1 to
  // the count.
  for (const auto& text : log.sink->texts()) loadedLines += text.rfind("Loaded DnnRt file ", 0) == 0;
  EXPECT_EQ(loadedLines, 1);
  EXPECT_TRUE(log.sink->has("Read DnnRt \"" + path + "\" ..."));
  EXPECT_TRUE(log.sink->has("Built DnnRt from " + same + " in "));

  EXPECT_NE(cache.load(other), first);
  EXPECT_EQ(source->loads, 2);
  // These are the last references to the first network. The purge would have to keep a network
  // that is still held.
  first.reset();
  second.reset();
  cache.purgeUnused();
  // A size of zero shows that the second network is gone too, as its result was never stored.
  EXPECT_EQ(cache.getSizeBytes(), 0u);
  EXPECT_TRUE(cache.load(path)) << "a network nobody holds is read again";
  EXPECT_EQ(source->loads, 3);
}

}  // namespace
}  // namespace ravix
