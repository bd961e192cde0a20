// The JSON reader's dialect and error texts, and the mapping onto values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "ravixconf/JsonConverter.h"
#include "test_util.h"

using namespace ravix::config;
using ravixtest::MessageOf;
using ravixtest::Bare;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {
// Runs JSON text through the reader and the converter and compares either the resulting values or
// the exact error text. Convert parses the text with a temporary reader, then hands the parsed
// document and a source index to a converter, which stamps that index on the values. Failing input
// goes through MessageOf, which returns the exception's message, and Bare, which drops the code
// location at its end.
std::unique_ptr<ConfigData> Convert(const std::string& text, int source = DataSource::kNoFile) {
  JsonConverter converter(std::make_unique<JsonReader>());
  return converter.ConvertData(JsonReader().ReadBuffer(text), source);
}
}  // namespace

TEST(RavixConfJsonReader, Dialect) {
  auto data = Convert(R"({
    // line comment
    "a": 1, /* block */
    "nan": NaN, "inf": -Infinity, "list": [1, 2,],
  })");
  EXPECT_EQ((*data)["a"].AsA<long long>(), 1);
  EXPECT_TRUE(std::isnan((*data)["nan"].AsA<double>()));
  EXPECT_TRUE(std::isinf((*data)["inf"].AsA<double>()));
  EXPECT_EQ((*data)["list"].Size(), 2);
  EXPECT_EQ(Convert("{\"a\": 1} // comments may follow the root\n/* also */")->Size(), 1);
  // The C++ literal leaves a JSON escape for a NUL character in the text, and the converted string
  // ends before it, so the y is lost.
  auto nul = Convert(std::string("{\"a\": \"x\\u0000y\"}"));
  EXPECT_EQ((*nul)["a"].AsA<std::string>(), "x");
}

TEST(RavixConfJsonReader, ErrorTexts) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Lines count from one and offsets from zero: in {"a":1 "b":2} the unexpected quote is at offset
  // 7. Short texts are quoted whole, while the longer ones show up to 20 characters on each side
  // of the [ERROR] mark.
  const std::vector<Case> cases = {
      {"", "Trying to read JSON string, but buffer is empty"},
      {"   \n ", "File could not be parsed on line 2 starting from the offset [5] full json string is '': The document "
                 "is empty."},
      {R"({"a":1 "b":2})",
       "File could not be parsed on line 1 starting from the offset [7] full json string is '{\"a\":1 \"b\":2}': Missing "
       "a comma or '}' after an object member."},
      {"{\n  \"alpha\": 1,\n  \"beta\" 2\n}",
       "File could not be parsed on line 3 starting from the offset [25] fragment '...alpha\": 1,\n  \"beta\"  [ERROR] "
       "2\n}...': Missing a colon after a name of object member."},
      {R"({"first_key": 123456789, "second": tru})",
       "File could not be parsed on line 1 starting from the offset [38] fragment '...56789, \"second\": tru [ERROR] "
       "}...': Invalid value."},
      {"{} x", "File could not be parsed on line 1 starting from the offset [3] full json string is '{} x': The "
               "document root must not be followed by other values."},
      // Errors near either end of a long text show what there is on that side.
      {R"({"a" 1, "bbbbbbbbbbbbbbbbbbbb": 2})",
       "File could not be parsed on line 1 starting from the offset [5] fragment '...{\"a\"  [ERROR] 1, "
       "\"bbbbbbbbbbbbbbbb...': Missing a colon after a name of object member."},
      {R"({"aaaaaaaaaaaaaaaaaaaaaaaa": 1)",
       "File could not be parsed on line 1 starting from the offset [30] fragment '...aaaaaaaaaaaaaaaa\": 1 [ERROR] "
       "...': Missing a comma or '}' after an object member."},
  };
  for (const Case& c : cases) {
    std::string message = MessageOf<FileFormatException>([&] { JsonReader().ReadBuffer(c.text); });
    EXPECT_EQ(Bare(message), c.message) << c.text;
    EXPECT_TRUE(ravixtest::EndsWithCodeLocation(message)) << message;
  }
}

TEST(RavixConfJsonConverter, StructureErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Integers and floats do not mix in an array, whichever comes first. A nested array or object is
  // reported as 'Member of' the array that holds it.
  const std::vector<Case> cases = {
      {"[1]", "Expected Object, but instead found Array"},
      {R"({"config_type": 5})", "Object type (config_type) must be a String, but instead found Number"},
      {R"({"a": [1, 2.5]})", "Found heterogenous array 'a': heterogenous arrays are not supported."},
      {R"({"a": [1.5, 2]})", "Found heterogenous array 'a': heterogenous arrays are not supported."},
      {R"({"a": [true, "x"]})", "Found heterogenous array 'a': heterogenous arrays are not supported."},
      {R"({"a": [18446744073709551615]})", "Only floating point and integer number types are supported."},
      {R"({"a": [{}, null]})", "Expected Object for 'Member of a', but instead found Null"},
      {R"({"a": [[1], [true, 1]]})", "Found heterogenous array 'Member of a': heterogenous arrays are not supported."},
      {R"({"a": [[1], 2]})", "Expected Array for 'Member of a', but instead found Number"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bare(MessageOf<InputException>([&] { Convert(c.text); })), c.message) << c.text;
  }
  // The table catches InputException for all its cases; these two pin the narrower types, format
  // for a wrong root and logic for a mixed array.
  EXPECT_THROW(Convert("[1]"), FileFormatException);
  EXPECT_THROW(Convert(R"({"a": [1, 2.5]})"), FileLogicException);
}

TEST(RavixConfJsonConverter, Mapping) {
  // The config_type member becomes the object's type name and is not counted, which leaves only x.
  auto typed = Convert(R"({"config_type": "Foo", "x": 1})");
  EXPECT_EQ(typed->AsA<ConfigObject>().GetTypeName(), "Foo");
  EXPECT_EQ(typed->Size(), 1);

  // b is 2^64 - 1, too large for a signed 64-bit integer, and is dropped without an error, though
  // the same number inside an array throws. c is 2^63 - 1, the largest value that fits.
  auto nulls = Convert(R"({"a": null, "b": 18446744073709551615, "c": 9223372036854775807, "d": -5})");
  EXPECT_FALSE(nulls->HasA("a"));
  EXPECT_FALSE(nulls->HasA("b"));
  EXPECT_EQ((*nulls)["c"].AsA<long long>(), 9223372036854775807LL);
  EXPECT_EQ((*nulls)["d"].AsA<long long>(), -5);

  // Nulls are skipped and the rest close up, so index 1 holds 2. An array of nulls alone stays as
  // an empty array, and an integer too long for 64 bits becomes a float.
  auto sparse = Convert(R"({"a": [null, 1, null, 2], "e": [null, null], "big": 99999999999999999999999})");
  EXPECT_EQ((*sparse)["a"].Size(), 2);
  EXPECT_EQ((*sparse)["a"][1].AsA<long long>(), 2);
  EXPECT_EQ((*sparse)["e"].Size(), 0);
  EXPECT_EQ((*sparse)["big"].GetType(), ConfigData::kFloat);

  // The first of two equal keys wins.
  auto dup = Convert(R"({"k": 1, "k": 2})");
  EXPECT_EQ((*dup)["k"].AsA<long long>(), 1);

  // Members and objects inside arrays carry the source index with line -1, but scalar array
  // elements carry neither.
  auto sourced = Convert(R"({"o": {"s": ["x"]}, "objs": [{"n": 1}], "n": 2})", 3);
  EXPECT_EQ(sourced->SourcePair(), std::make_pair(3, -1));
  EXPECT_EQ((*sourced)["n"].SourcePair(), std::make_pair(3, -1));
  EXPECT_EQ((*sourced)["o"]["s"].SourcePair(), std::make_pair(3, -1));
  EXPECT_EQ((*sourced)["o"]["s"][0].SourcePair(), std::make_pair(-1, -1));
  EXPECT_EQ((*sourced)["objs"][0].SourcePair(), std::make_pair(3, -1));
}
