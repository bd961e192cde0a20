/*
 * Checks redaction driven by pattern files. Filename patterns replace their captured spans with a
 * star, while context choice patterns replace the entire name, so the two kinds have opposite
 * rules about capture groups. Both are enforced when the redactor is constructed.
 */
#include "ravix/models/metadata_redactor.h"

#include <gtest/gtest.h>

#include "port/testing/temp_root.h"

namespace ravix {
namespace {

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(MetadataRedactorTest, FilenamesLoseTheirCapturedSpans) {
  port::testing::TempRoot root;
  ModelElementCaches caches;
  // The blank line must be skipped: as a pattern it would have no capture group and be refused.
  const std::string files = root.writeFile("files.txt", "(.*)\\.grxml\n\n(con)(tacts)_.*\\.fst\n");
  const std::string choices = root.writeFile("choices.txt", "dev-[0-9]+\n");
  SimpleMetadataRedactor redactor(*caches.regexes, files, choices);
  EXPECT_EQ(redactor.redactFilename("alice_home.grxml"), "*.grxml");
  EXPECT_EQ(redactor.redactFilename("contacts_bob.fst"), "*_bob.fst") << "adjacent groups give one *";
  EXPECT_EQ(redactor.redactFilename("a**b.grxml"), "*.grxml");
  EXPECT_EQ(redactor.redactFilename("x.grxml.bak"), "x.grxml.bak") << "partial matches do not apply";
  // No pattern matches this name, so its double star stays; stars are not merged in names left
  // alone.
  EXPECT_EQ(redactor.redactFilename("keep**me"), "keep**me");
  const std::string shown = "kitchen";
  EXPECT_EQ(redactor.redactContextChoiceName("dev-42", shown), "*");
  // Comparing addresses shows that the caller's own string is returned by reference, so it must
  // outlive the use of the result.
  EXPECT_EQ(&redactor.redactContextChoiceName("dev-x", shown), &shown);

  // Empty paths mean no patterns, and names pass through unchanged.
  SimpleMetadataRedactor none(*caches.regexes, "", "");
  EXPECT_EQ(none.redactFilename("alice.grxml"), "alice.grxml");
}

TEST(MetadataRedactorTest, PatternsMustMarkOnlyFilenames) {
  port::testing::TempRoot root;
  ModelElementCaches caches;
  const std::string noGroup = root.writeFile("nogroup.txt", "abc\n");
  const std::string grouped = root.writeFile("grouped.txt", "(a)(b)\n");
  EXPECT_EQ(errorOf([&] { SimpleMetadataRedactor(*caches.regexes, noGroup, ""); }),
            "Regular expression for metadata filename redaction pattern 'abc' from file '\"" + noGroup +
                "\"' has no capture groups - it doesn't mark anything for redaction!");
  EXPECT_EQ(errorOf([&] { SimpleMetadataRedactor(*caches.regexes, "", grouped); }),
            "Regular expression for metadata context choice name redaction pattern '(a)(b)'  from file '\"" +
                grouped + "\"' has 2 capture group(s); zero expected!");
}

}  // namespace
}  // namespace ravix
