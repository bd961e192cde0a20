/*
 * Checks file, stream and directory digests, taking most expected values from the system's md5sum
 * at run time. The tests therefore need /usr/bin/md5sum, /bin/sh and /bin/mv on the machine.
 */
#include "ravix/util/hash_calculator.h"

#include <gtest/gtest.h>

#include <sstream>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace ravix {
namespace util {
namespace {

using port::testing::runProgram;

// md5sum prints 32 hex digits followed by the file name, so the name is cut off.
std::string md5sumOf(const std::string& path) { return runProgram("/usr/bin/md5sum", {path}).output.substr(0, 32); }

TEST(HashCalculatorTest, FilesAgreeWithMd5sum) {
  port::testing::TempRoot root;
  EXPECT_EQ(computeFileMd5(root.writeFile("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
  std::string big;
  for (int i = 0; i < 5000; ++i) big += std::to_string(i * 7919) + "\n";
  // Sizes of 3, 1024 and roughly 43000 bytes cover short input, whole 64-byte MD5 blocks and long
  // input.
  for (const std::string& content : {std::string("abc"), std::string(1024, 'x'), big}) {
    const std::string path = root.writeFile("f", content);
    EXPECT_EQ(computeFileMd5(path), md5sumOf(path));
  }
  try {
    computeFileMd5(root.at("missing"));
    FAIL();
  } catch (const std::runtime_error& e) {
    // rfind with position 0 tests for a prefix; the reason after the last colon is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Exception while generating MD5 for file " + root.at("missing") +
                                              ": Cannot open file '" + root.at("missing") + "': ",
                                          0),
              0u)
        << e.what();
  }
  std::istringstream stream("abc");
  EXPECT_EQ(computeStreamMd5(stream), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(stream.eof());
}

TEST(HashCalculatorTest, TreesAgreeWithMd5sumManifest) {
  port::testing::TempRoot root;
  root.writeFile("model/a/x.bin", "xx");
  root.writeFile("model/b.bin", "bb");
  // The two files called checksum, one of them nested, must not affect the digest, and neither
  // must the empty folder.
  root.writeFile("model/checksum", "ignored");
  root.writeFile("model/a/checksum", "ignored too");
  root.makeDir("model/emptydir");
  const std::string dir = root.at("model");
  // Rebuilds the expected manifest, one "digest : relative path" line per file in path order, and
  // hashes that. The output ends in a newline, hence the "\n" added in the comparisons.
  const auto expected = runProgram(
      "/bin/sh", {"-c", "cd '" + dir + "' && printf '%s : a/x.bin\\n%s : b.bin\\n' $(md5sum a/x.bin | cut -c1-32) "
                        "$(md5sum b.bin | cut -c1-32) | md5sum | cut -c1-32"});
  EXPECT_EQ(computeDirectoryMd5(dir, "checksum") + "\n", expected.output);
  // Paths in the manifest are relative, so moving the tree keeps the digest, while renaming a file
  // inside it changes it.
  ASSERT_EQ(runProgram("/bin/mv", {dir, root.at("moved")}).code, 0);
  EXPECT_EQ(computeDirectoryMd5(root.at("moved"), "checksum") + "\n", expected.output);
  ASSERT_EQ(runProgram("/bin/mv", {root.at("moved") + "/b.bin", root.at("moved") + "/c.bin"}).code, 0);
  EXPECT_NE(computeDirectoryMd5(root.at("moved"), "checksum") + "\n", expected.output);
  root.writeFile("only/checksum", "x");
  EXPECT_EQ(computeDirectoryMd5(root.at("only"), "checksum"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_THROW(computeDirectoryMd5("", "x"), std::runtime_error);
  try {
    computeDirectoryMd5(root.at("nowhere"), "x");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Path: " + root.at("nowhere") + " was not found.");
  }
}

}  // namespace
}  // namespace util
}  // namespace ravix
