/*
 * Tests JSON files and the error handling of configuration parsing. Documents are written plain or
 * gzipped according to the name, then read back and compared with the output of jq and zcat. The
 * remaining tests follow one ConfigParseException as faults are added, given key paths and merged,
 * and then as field helpers use it as a shared collector. Those helpers both record a fault in the
 * collector and throw, so the order of calls matters to the final count.
 */
#include "ravix/system/json_files.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace ravix {
namespace {

using Error = ConfigParseException::Error;

TEST(JsonFilesTest, FilesAndRecords) {
  port::testing::TempRoot root;
  const std::string path = root.at("cfg") + "/sub/config.json";
  auto doc = Json::parse(R"({"b":[1,2],"a":{"x":"y"}})");
  writeJson(path, doc, true);
  EXPECT_EQ(readJson(boost::filesystem::path(path))->toString(), doc->toString());
  const auto jq = port::testing::runProgram("/usr/bin/jq", {"-c", ".", path});
  // The source has "b" before "a". jq keeps the order it finds, so the file itself must have
  // sorted keys. It also reprints compactly, which leaves the file's own spacing unchecked.
  EXPECT_EQ(jq.output, "{\"a\":{\"x\":\"y\"},\"b\":[1,2]}\n");
  const std::string gz = root.at("cfg") + "/config.json.gz";
  writeJson(gz, doc, false);
  // Written with false, the text must equal toString() exactly, without even a final newline.
  EXPECT_EQ(port::testing::runProgram("/bin/zcat", {gz}).output, doc->toString());
  EXPECT_EQ(readJson(boost::filesystem::path(gz))->toString(), doc->toString());
  EXPECT_THROW(readJson(boost::filesystem::path(root.at("missing.json"))), std::runtime_error);
  root.writeFile("bad.json", "{\"a\" 1}");
  EXPECT_THROW(readJson(boost::filesystem::path(root.at("bad.json"))), std::runtime_error);

  auto stream = boost::make_shared<std::ostringstream>();
  writeJsonRecord(stream, Json::parse("{\"n\":1}"));
  writeJsonRecord(stream, Json::parse("[2]"));
  EXPECT_EQ(stream->str(), "{\"n\":1}\n[2]\n");
}

TEST(ConfigParseExceptionTest, MessagesListEveryFaultWithItsPath) {
  ConfigParseException fresh;
  EXPECT_STREQ(fresh.what(), "Error(s) during parse of config");
  ConfigParseException none;
  fresh.merge(none);
  // Merging even an exception without faults changes the message: it gains the colon and newline
  // that introduce a list.
  EXPECT_STREQ(fresh.what(), "Error(s) during parse of config:\n");

  ConfigParseException inner;
  inner.addError({{}, "rate", "must be positive"});
  inner.addError({{}, "name", "is missing."});
  // Each prefix goes in front of the path so far, as when an error travels outwards through nested
  // objects. "rate" becomes "models"[2]."rate" and then "sets"[0]."models"[2]."rate".
  inner.prefixKeyPath({"models", 2});
  inner.prefixKeyPath({"sets", 0});
  ConfigParseException collector;
  collector.merge(inner);
  // merge takes the faults out of its argument, so they are not reported twice.
  EXPECT_TRUE(inner.errors().empty());
  EXPECT_STREQ(collector.what(),
               "Error(s) during parse of config:\n"
               "\"sets\"[0].\"models\"[2].\"rate\" must be positive\n"
               "\"sets\"[0].\"models\"[2].\"name\" is missing.\n");
  const ConfigParseException copy(collector);
  EXPECT_STREQ(copy.what(), collector.what());
}

TEST(ConfigFieldsTest, FallbacksAndRequiredFields) {
  auto object = Json::parse(R"({"k":"own","rel":"models/a.bin","abs":"/etc/x","num":3})");
  auto first = Json::parse(R"({"k":"first","f":"first"})");
  auto last = Json::parse(R"({"f":"last"})");
  ConfigParseException errors;
  JsonPtr out;
  getJsonMemberWithFallback(object, "k", out, {first, last}, errors);
  EXPECT_EQ(out->getString(), "own");
  getJsonMemberWithFallback(object, "f", out, {first, last}, errors);
  // Both fallbacks have "f" and the later one wins, while a member of the object itself beats them
  // all.
  EXPECT_EQ(out->getString(), "last");
  getJsonMemberWithFallback(object, "none", out, {}, errors);
  // With no member and no fallback, the output keeps its previous value.
  EXPECT_EQ(out->getString(), "last");

  std::string path;
  requireJsonField(object, "rel", path, "/base", "Model", errors);
  EXPECT_EQ(path, "/base/models/a.bin");
  requireJsonField(object, "abs", path, "/base", "Model", errors);
  EXPECT_EQ(path, "/etc/x");
  // An absent optional path is no fault: the result is false, the destination is cleared and
  // nothing is recorded.
  EXPECT_FALSE(getOptionalPathMember(object, "absent", path, "/base", errors));
  EXPECT_EQ(path, "");
  try {
    requireJsonField(object, "absent", path, "/base", "ModelFile", errors);
    FAIL();
  } catch (const ConfigParseException& e) {
    EXPECT_STREQ(e.what(), "Error(s) during parse of config:\n\"ModelFile\" absent is missing.\n");
  }
  EXPECT_THROW(getOptionalPathMember(object, "num", path, "/base", errors), ConfigParseException);
  EXPECT_THROW(requireJsonKey(errors, *object, "zz", "Z"), ConfigParseException);
  // The three throwing calls, for "absent", "num" and "zz", each left one fault in the collector.
  EXPECT_EQ(errors.errors().size(), 3u);

  std::string base = "/models";
  std::string destination;
  PathFieldSpec spec("file", &destination, base);
  EXPECT_EQ(spec.convert("x.bin"), "/models/x.bin");
}

}  // namespace
}  // namespace ravix
