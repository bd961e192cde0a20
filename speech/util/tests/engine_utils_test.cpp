/*
 * Tests helpers that do not depend on one another: matrix dumps in Kaldi archives, a cache of file
 * hashes, a phone table, key=value properties, version strings, a time limit and a list of muted
 * tokens. Tests that need files write them below a temporary root of their own. Expected failures
 * are mostly compared by message text through errorOf, so rewording a message breaks a test here.
 * The dumps are read back with Kaldi's own reader, which checks the format independently of the
 * code that wrote it.
 */
#include "ravix/util/engine_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "kaldi/util/table-types.h"
#include "port/testing/temp_root.h"
#include "ravix/util/hash_calculator.h"

namespace ravix {
namespace {

// The value encodes its position: row 2, column 3 from start 0 gives 0 + 2 * 10 + 3 = 23, so a
// misplaced row or column shows up. Values stay distinct up to 10 columns.
kaldi::Matrix<float> filled(int rows, int cols, float start) {
  kaldi::Matrix<float> m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m(r, c) = start + r * 10 + c;
  return m;
}

class InspectableDump : public VectorDump {
 public:
  using VectorDump::VectorDump;
  // Rows of storage held for the entry, which can be more than the rows appended so far.
  int allocated(const std::string& name) { return entries_[name].NumRows(); }
};

// The text "no error" turns a body that fails to throw into a plain mismatch. Exceptions not
// derived from std::exception pass through.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(VectorDumpTest, ArchivesReadBackByKaldi) {
  port::testing::TempRoot root;
  const std::string dir = root.at("dumps");
  for (bool binary : {true, false}) {
    {
      // The inner block destroys the dump before the archives are opened, so reading does not
      // start while it still holds data.
      VectorFileDump dump({true, dir, binary}, binary ? "utt1" : "utt2");
      dump.append("ep/vad", filled(3, 4, 0));
      dump.append("ep/vad", filled(2, 4, 100));
      kaldi::Vector<float> v(2);
      v(0) = 7;
      dump.appendVector("single", v);
      dump.append("empty", kaldi::Matrix<float>());
    }
    // The slash in ep/vad becomes an underscore, so the entry name does not turn into a
    // subdirectory. Text archives carry an extra .txt.
    const std::string specifier = binary ? "ark:" + dir + "/ep_vad.ark" : "ark,t:" + dir + "/ep_vad.ark.txt";
    kaldi::SequentialFloatMatrixReader reader(specifier);
    ASSERT_FALSE(reader.Done());
    EXPECT_EQ(reader.Key(), binary ? "utt1" : "utt2");
    const auto& m = reader.Value();
    // Both appends end up in one matrix of 3 + 2 rows under a single key. Row 4 is therefore row 1
    // of the second block, and column 1 of it holds 100 + 10 + 1 = 111.
    ASSERT_EQ(m.NumRows(), 5);
    ASSERT_EQ(m.NumCols(), 4);
    EXPECT_FLOAT_EQ(m(2, 3), 23);
    EXPECT_FLOAT_EQ(m(4, 1), 111);
  }
  // An entry that was appended without any rows must leave no file.
  FILE* none = std::fopen((dir + "/empty.ark").c_str(), "r");
  EXPECT_EQ(none, nullptr);
  // Nothing is written when dumping is off.
  { VectorFileDump off({false, root.at("off"), true}, "k"); }
  FILE* off = std::fopen((root.at("off") + "/x.ark").c_str(), "r");
  EXPECT_EQ(off, nullptr);
}

TEST(VectorDumpTest, GrowthAndMismatchedWidths) {
  InspectableDump dump(true);
  dump.append("x", filled(1, 4, 0));
  EXPECT_EQ(dump.allocated("x"), 20);
  // These bring the total to 21 rows, one more than the 20 allocated at first, which makes the
  // storage grow to 30.
  for (int i = 0; i < 20; ++i) dump.append("x", filled(1, 4, 0));
  EXPECT_EQ(dump.allocated("x"), 30);
  EXPECT_EQ(errorOf([&] { dump.append("x", filled(1, 3, 0)); }).rfind("Can't dump new vector with non-matching size!", 0),
            0u);
}

TEST(FileHashCacheTest, HashesOnceAndSignsFromStat) {
  port::testing::TempRoot root;
  const std::string path = root.writeFile("model.bin", "weights");
  file_caching::FileNameToHashCache cache;
  EXPECT_EQ(cache.getHash(""), "");
  EXPECT_TRUE(cache.empty());
  const std::string first = cache.getHash(path);
  EXPECT_EQ(first, util::computeFileMd5(path));
  root.writeFile("model.bin", "changed");
  // The content has changed but the old hash comes back: once a path is cached, its file is not
  // hashed again by this cache.
  EXPECT_EQ(cache.getHash(path), first);
  // The entry is charged as its path plus the 32 hex digits of an MD5.
  EXPECT_EQ(cache.memoryUse(), path.size() + 32);
  file_caching::FileNameToHashCache stats;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Four fields of 8 hex digits and the terminating zero make 4 * 8 + 1 = 33. The casts below keep
  // the low 32 bits of each field; a large inode number would otherwise not fit in 8 digits.
  char expected[33];
  std::snprintf(expected, sizeof expected, "%08x%08x%08x%08x", static_cast<uint32_t>(st.st_ino),
                static_cast<uint32_t>(st.st_dev), static_cast<uint32_t>(st.st_mtime), static_cast<uint32_t>(st.st_size));
  EXPECT_EQ(stats.getStatusKey(path), expected);
  EXPECT_EQ(errorOf([&] { stats.getStatusKey(root.at("missing")); }),
            "couldn't get stat for '" + root.at("missing") + "'; error: No such file or directory");
}

TEST(Id2phoneTest, ClassesBlankAndBounds) {
  port::testing::TempRoot root;
  const std::string syms = root.writeFile("phones.txt", "# phones\nsil 0\na 1\n\nb 2\n");
  const std::string classes =
      root.writeFile("classes.txt", "# classes\nNONSPEECH_CLASS sil  noise\nBLANK_CLASS x\nBLANK_CLASS b\nOTHER a\n");
  // Phone 0, sil, is in the non-speech class, so it is present but not valid. Phone 2, b, is in
  // the blank class: a last argument of 0 leaves it out of the table, while 1 keeps it.
  auto table = makeId2phone(syms, classes, 0);
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->contains(0));
  EXPECT_FALSE(table->isValid(0));
  EXPECT_EQ(table->getPhone(0), "sil");
  EXPECT_FALSE(table->contains(2));
  EXPECT_FALSE(table->isValid(2));
  EXPECT_TRUE(table->isValid(1));
  EXPECT_TRUE(makeId2phone(syms, classes, 1)->contains(2));
  // The ids run from 0 to 2, so -1 and 3 are the nearest ones outside on either side.
  EXPECT_EQ(errorOf([&] { table->getPhone(-1); }), "phone index out of bounds: index : -1");
  EXPECT_EQ(errorOf([&] { table->getPhone(3); }), "phone index out of bounds: index : 3");
  EXPECT_FALSE(makeId2phone("", classes, 0));
  EXPECT_EQ(errorOf([&] { Id2phone(root.writeFile("bad.txt", "sil\n"), classes, true); }),
            "Phone Truth file error, expected String Integer, actual sil");
  // The line is quoted as read: the trailing space stays in the message, and it does not count as
  // the missing integer.
  EXPECT_EQ(errorOf([&] { Id2phone(root.writeFile("bad2.txt", "sil \n"), classes, true); }),
            "Phone Truth file error, expected String Integer, actual sil ");
  EXPECT_EQ(errorOf([&] { Id2phone(syms, root.at("none"), true); }).rfind(
                "assertion \"boost::filesystem::exists(phoneClassPath)\" failed", 0),
            0u);
}

TEST(PropertiesMapTest, KeysValuesAndErrors) {
  // Keys and values lose the blanks around them but keep inner ones. The split is at the first
  // equals sign, so the url value keeps its second one, and the first value of a repeated key wins
  // over "second".
  std::istringstream in("# comment\n   a   =   b c  \nempty=\n=x\na = second\nurl = http://h/?q=1\n");
  PropertiesMap map(in, "meta.properties");
  EXPECT_EQ(map.get("a"), "b c");
  EXPECT_EQ(map.get("empty"), "");
  EXPECT_EQ(map.get(""), "x");
  EXPECT_EQ(map.get("url"), "http://h/?q=1");
  EXPECT_EQ(errorOf([&] { map.get("zz"); }), "Could not find key 'zz' in meta.properties");
  std::istringstream bad("ok=1\nabc\n");
  EXPECT_EQ(errorOf([&] { PropertiesMap(bad, "compat"); }), "Could not parse line abc from compat");
}

TEST(VersionStringTest, MajorMinor) {
  EXPECT_EQ(parseVersionString("3.14"), std::make_pair(uint64_t{3}, uint64_t{14}));
  // The prefix of each part chooses its base: 0x1 is hexadecimal 1 and 010 is octal, hence 8.
  EXPECT_EQ(parseVersionString("0x1.010"), std::make_pair(uint64_t{1}, uint64_t{8}));
  EXPECT_EQ(errorOf([] { parseVersionString(".5"); }), ".5 is not a valid version string: major version part is empty.");
  EXPECT_EQ(errorOf([] { parseVersionString("7"); }), "7 is not a valid version string: no dot separator.");
  EXPECT_EQ(errorOf([] { parseVersionString("1.x"); }),
            "1.x is not a valid version string: minor version part contains invalid characters.");
  // Only the first dot splits the text. That leaves 2.3 as the minor part, where the second dot is
  // an invalid character.
  EXPECT_EQ(errorOf([] { parseVersionString("1.2.3"); }),
            "1.2.3 is not a valid version string: minor version part contains invalid characters.");
  EXPECT_EQ(errorOf([] { parseVersionString("1."); }), "1. is not a valid version string: minor version part is empty.");
}

TEST(RavixSlaTest, BreachIsSticky) {
  // A limit of 0 switches the check off, so even a started one reports no breach.
  RavixSla off(0);
  off.start();
  EXPECT_FALSE(off.isBreached());
  RavixSla sla(5);
  EXPECT_FALSE(sla.isBreached());
  sla.start();
  // sleep_for waits at least the time asked for, so a slow machine cannot make the breach come out
  // as false.
  std::this_thread::sleep_for(std::chrono::milliseconds(8));
  EXPECT_TRUE(sla.isBreached());
  EXPECT_TRUE(sla.isBreached());
}

TEST(TokenMuteTest, ReadsTypedSymbolList) {
  port::testing::TempRoot root;
  const std::string good = root.writeFile(
      "mute.json", R"({"object_type_name":"token_mute_symbol_config","object_type_version":1,"mute-symbols":["<unk>","um"]})");
  EXPECT_EQ(loadTokenMuteSymbols(good), (std::unordered_set<std::string>{"<unk>", "um"}));
  EXPECT_EQ(errorOf([&] { loadTokenMuteSymbols(root.at("none.json")); }),
            "Failed to open token mute json file [" + root.at("none.json") + "].");
  // The list itself is well formed here; the file is refused because it lacks the type name and
  // version.
  EXPECT_THROW(loadTokenMuteSymbols(root.writeFile("typed.json", R"({"mute-symbols":[]})")), std::runtime_error);
}

}  // namespace
}  // namespace ravix
