/*
 * Pins down how a record key becomes a single file name, by escaping or, for long names, by
 * hashing.
 */
#include "ravix/sm_store/stored_key_file_name.h"

#include <gtest/gtest.h>

#include "port/testing/child.h"

namespace srgs {
namespace {

TEST(StoredKeyFileNameTest, AwkwardKeys) {
  struct Case {
    std::string key;
    std::string name;
  };
  // A dot is escaped in a leading "._" and in "." or "..", but not in "...".
  const Case cases[] = {
      {"contacts", "contacts"},
      {"a/b", "a%2Fb"},
      {"../x", "..%2Fx"},
      {"._meta", "%2E_meta"},
      {"x._y", "x._y"},
      {"tilde~dash-dot.", "tilde~dash-dot."},
      {"caf\xc3\xa9 name", "caf%C3%A9%20name"},
      {"", ""},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {std::string(32, 'k'), std::string(32, 'k')},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeStoredKeyFileName(c.key), c.name) << c.key;
}

TEST(StoredKeyFileNameTest, LongNamesUseTheMd5OfTheKey) {
  // The second key has 30 characters; six escaped slashes make it 42, so the limit of 32 applies
  // after escaping.
  for (const std::string& key : {std::string(33, 'k'), std::string("slot/with/many/slashes/in/it/x")}) {
    const auto md5 = port::testing::runProgram("/usr/bin/md5sum", {}, key);
    ASSERT_EQ(md5.code, 0);
    EXPECT_EQ(encodeStoredKeyFileName(key), "0x" + md5.output.substr(0, 32)) << key;
  }
}

}  // namespace
}  // namespace srgs
