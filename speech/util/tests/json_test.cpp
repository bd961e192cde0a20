/*
 * Pins down the JSON type from both sides: what the lenient parser accepts and how it words its
 * errors, and how values are written, converted, changed and copied. Most tests compare a value's
 * compact text, whose members come out sorted by name, not in insertion order. Bad text and values
 * out of range raise std::runtime_error, misuse of objects and arrays raises std::logic_error, and
 * reading a value as the wrong type raises boost::bad_get. The last tests check written text
 * against jq and cover the type name and version that mark a document.
 */
#include "ravix/util/json.h"

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "port/testing/child.h"
#include "ravix/util/json_object_type.h"

namespace ravix {
namespace {

std::string parseError(const std::string& text) {
  try {
    Json::parse(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(JsonParseTest, Leniency) {
  EXPECT_EQ(Json::parse("[1,2,]")->size(), 2u);
  EXPECT_EQ(Json::parse("{\"a\":1,}")->size(), 1u);
  // Parsing stops after the first complete value, and whatever follows it is ignored.
  EXPECT_EQ(Json::parse("[1] xyz")->toString(), "[1]");
  // A digit directly after a literal ends it, but a letter does not: trueX is an error in the
  // message table below.
  EXPECT_TRUE(Json::parse("true1")->asBool());
  EXPECT_FALSE(Json::parse("false")->asBool());
  EXPECT_EQ(Json::parse("007")->asInt(), 7);
  // When parsing, the last of two equal keys wins; adding a member that exists through the
  // object's own methods throws instead.
  EXPECT_EQ(Json::parse("{\"k\":1,\"k\":2}")->getMember("k")->asInt(), 2);
  EXPECT_TRUE(std::isinf(Json::parse("infinity")->asDouble()));
  EXPECT_LT(Json::parse("-inf")->asDouble(), 0);
  // An infinity has no integer form and converts to 0 without an error.
  EXPECT_EQ(Json::parse("inf")->asInt64(), 0);
  EXPECT_TRUE(Json::parse(" \t\r\n null")->isNull());
}

TEST(JsonParseTest, Numbers) {
  // A lone minus sign reads as negative zero. Since -0.0 == 0.0 holds, only signbit can show that
  // the sign was kept.
  const auto minus = Json::parse("-");
  EXPECT_EQ(minus->asDouble(), 0.0);
  EXPECT_TRUE(std::signbit(minus->asDouble()));
  const auto half = Json::parse("-5e-1");
  EXPECT_DOUBLE_EQ(half->asDouble(), -0.5);
  EXPECT_EQ(half->asInt64(), 0);
  EXPECT_DOUBLE_EQ(Json::parse("-.5")->asDouble(), -0.5);
  EXPECT_DOUBLE_EQ(Json::parse("12.75E+2")->asDouble(), 1275.0);
  // Conversion to an integer cuts off towards zero: -3.9 gives -3, as -0.5 above gives 0.
  EXPECT_EQ(Json::parse("-3.9")->asInt64(), -3);
  // A number may leave out the digit before the point only after a minus sign. The text appears
  // twice because the outer message quotes the whole input and the inner one the place of the
  // failure.
  EXPECT_EQ(parseError(".5"), "Error while parsing JSON string: <<<.5>>> Error is: Invalid JSON text: <<<.5>>>");
}

// A number reads as the double nearest to what is written, as strtod
// rounds it; out of the doubles' range it is infinite or 0.
TEST(JsonParseTest, NumbersReadAsTheNearestDouble) {
  // strtod serves as the reference and the comparison is exact, so an error in the last bit fails.
  // The list includes overflow (1e309), underflow (1e-400), the smallest normal and subnormal
  // doubles, and more digits than a double can hold.
  for (const char* text : {"0.3", "0.200000", "0.1", "-0.000001", "123.456e-7", "1e308", "1e309", "1e-400",
                           "2.2250738585072014e-308", "4.9e-324", "12345678901234567890123", "007.5", "5.",
                           "0.1e+1", "-7.0000000000000000001", "1797693134862315708145274237317043567981e269"}) {
    EXPECT_EQ(Json::parse(text)->asDouble(), std::strtod(text, nullptr)) << text;
  }
}

TEST(JsonParseTest, StringEscapes) {
  EXPECT_EQ(Json::parse("\"\\u00e9\"")->getString(), "\xC3\xA9");
  // A surrogate pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
  // takes four bytes in UTF-8.
  EXPECT_EQ(Json::parse("\"\\ud83d\\ude00\"")->getString(), "\xF0\x9F\x98\x80");
  // An escaped zero character is dropped, and the text after it is kept.
  EXPECT_EQ(Json::parse("\"a\\u0000b\"")->getString(), "ab");
  EXPECT_EQ(Json::parse("\"\\u20ac\"")->getString(), "\xE2\x82\xAC");
  EXPECT_EQ(Json::parse("\"\\ude00x\"")->getString(), "x");
  EXPECT_EQ(Json::parse("\"\\ud83dx\"")->getString(), "x");
  EXPECT_EQ(Json::parse("\"\\ud83d\\u0041x\"")->getString(), "x");
  // An unknown escape such as \q keeps the letter and loses the backslash.
  EXPECT_EQ(Json::parse("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\q\"")->getString(), "\"\\/\b\f\n\r\tq");
}

TEST(JsonParseTest, ErrorMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{\"a\" 1}", "Expected colon in JSON object: <<< 1}>>>"},
      {"trueX", "Invalid JSON literal: <<<trueX>>>"},
      {"", "Invalid end of JSON text: <<<>>>"},
      {"[1 2]", "Missing comma separator in JSON array: <<< 2]>>>"},
      {"[1", "Missing closing bracket for JSON array: <<<[1>>>"},
      {"{1:2}", "Expected string name in JSON object: <<<{1:>>>"},
      {"{\"a\":1 \"b\":2}", "Missing comma separator in JSON object: <<<\">>>"},
      {"\"abc", "Missing closing quote for JSON string: <<<\"abc>>>"},
      {"[\x01]", "Invalid control character in JSON text: <<<\x01>>>"},
      {"[\x7f]", "Invalid control character in JSON text: <<<[\x7f]>>>"},
      {"yes", "Invalid JSON literal: <<<yes>>>"},
      {"@", "Invalid JSON text: <<<@>>>"},
  };
  // The full message is compared, including the inner excerpt, because where that excerpt starts
  // differs from error to error.
  for (const auto& c : cases) {
    EXPECT_EQ(parseError(c.text), std::string("Error while parsing JSON string: <<<") + c.text +
                                      ">>> Error is: " + c.message)
        << c.text;
  }
}

TEST(JsonParseTest, StreamParsingIsUnwrappedAndReadsOneValue) {
  std::istringstream in("{\"a\":[1,2]} trailing");
  EXPECT_EQ(Json::parseStream(in)->toString(), "{\"a\":[1,2]}");
  // Errors from a stream come without the outer "Error while parsing JSON string" wrapper, so the
  // message must begin with the inner text. rfind with position 0 tests for exactly that prefix.
  std::istringstream bad("[1 x");
  try {
    Json::parseStream(bad);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Missing comma separator in JSON array: <<<", 0), 0u) << e.what();
  }
}

TEST(JsonParseTest, DeepNestingIsRefused) {
  // Input nested 100000 levels deep has to end in an ordinary error, not in an exhausted stack.
  EXPECT_NE(parseError(std::string(100000, '[')).find("JSON nesting too deep:"), std::string::npos);
}

TEST(JsonWriteTest, Numbers) {
  // Whole doubles are written without a point and other values with six decimals. 1e-7 would then
  // come out as 0.000000, so small values switch to an exponent. Infinity is written as inf, which
  // strict JSON does not allow but this parser reads back.
  auto object = Json::newObject();
  object->addDouble("a", 3);
  object->addDouble("b", 0.1);
  object->addDouble("c", 1e-7);
  object->addDouble("d", 1e20);
  object->addDouble("e", 1.5);
  object->addDouble("f", std::numeric_limits<double>::infinity());
  object->addInt64("g", -42);
  object->addDouble("h", 1e300);
  const std::string text = object->toString();
  // Cut before "h", the last name in sorted order, because its several hundred digits are checked
  // separately.
  EXPECT_EQ(text.substr(0, text.find(",\"h\"")),
            "{\"a\":3,\"b\":0.100000,\"c\":1.000000e-07,\"d\":100000000000000000000,\"e\":1.500000,\"f\":inf,"
            "\"g\":-42");
  // Every digit of a huge integral double is written, none cut off.
  const std::string huge = object->getMember("h")->toString();
  // 1e300 has 301 digits. The nearest double is not an exact power of ten, so the later digits are
  // not all zeros and only the length and the first digit are compared.
  EXPECT_EQ(huge.size(), 301u);
  EXPECT_EQ(huge[0], '1');
}

TEST(JsonWriteTest, StringsAndStyledForm) {
  EXPECT_EQ(Json::newString(std::string("q\"\\\b\t\n\f\r\x01\xC3\xA9", 11))->toString(),
            "\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\xC3\xA9\"");
  // The explicit length of 5 puts a zero byte inside the string. Writing stops at that byte, so cd
  // is not written.
  EXPECT_EQ(Json::newString(std::string("ab\0cd", 5))->toString(), "\"ab\"");
  auto object = Json::parse("{\"b\":{},\"a\":[1,2]}");
  // The styled form puts each member on its own line, indented by tabs, but keeps an array of
  // numbers on one line. An empty object still breaks the line before its closing brace.
  EXPECT_EQ(object->toStyledString(), "{\n\t\"a\":\t[1, 2],\n\t\"b\":\t{\n\t}\n}");
  EXPECT_EQ(Json::newObject()->toString(), "{}");
  EXPECT_EQ(Json::newObject()->toStyledString(), "{\n}");
}

TEST(JsonValueTest, ConversionsAndRanges) {
  // 2147483648 is 2^31, one more than a signed 32-bit value can hold, yet it fits the unsigned
  // conversion below.
  const auto big = Json::parse("2147483648");
  try {
    big->asInt();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "2147483648 cannot be converted to a signed 32-bit value");
  }
  EXPECT_EQ(big->asUnsigned(), 2147483648u);
  try {
    Json::parse("-1")->asUnsigned();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "-1 cannot be converted to an unsigned 32-bit value");
  }
  EXPECT_THROW(Json::parse("-1")->asUInt64(), std::runtime_error);
  // The largest float is about 3.4e38, so 1e39 is refused and not turned into infinity.
  EXPECT_THROW(Json::parse("1e39")->asFloat(), std::runtime_error);
  EXPECT_FLOAT_EQ(Json::parse("2.5")->asFloat(), 2.5f);
  EXPECT_THROW(Json::parse("\"x\"")->asInt(), boost::bad_get);
  auto array = Json::newArray();
  // 9223372036854775808 is 2^63, one above the largest signed 64-bit value. The append is refused
  // before the array changes, so its size stays 0.
  EXPECT_THROW(array->appendUInt64(9223372036854775808ull), std::runtime_error);
  EXPECT_EQ(array->size(), 0u);
}

TEST(JsonValueTest, ObjectAndArrayMisuse) {
  try {
    Json::newString("s")->size();
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Requested size of non-array/non-object type");
  }
  auto object = Json::newObject();
  object->addInt("k", 1);
  try {
    object->addString("k", "again");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Attempting to add member 'k' that is already present in object");
  }
  // The refused add has left the first value in place.
  EXPECT_EQ(object->getMember("k")->asInt(), 1);
  try {
    object->removeMember("zz");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Attempting to remove member 'zz' that is not present in object");
  }
  try {
    object->getMember("zz");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "JSON Object does not contain item named 'zz'");
  }
  auto array = Json::parse("[1,2,3]");
  try {
    // Valid indexes run from 0 to 2, so 3 is the first one past the end.
    array->removeElement(3);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Attempting to remove element 3 but we only have 3 elements.");
  }
  array->removeElement(0);
  EXPECT_EQ(array->toString(), "[2,3]");
  object->addBool("t", 0);
  object->addBool("f", 1);
  EXPECT_EQ(object->toString(), "{\"f\":false,\"k\":1,\"t\":true}");
}

TEST(JsonValueTest, DeepCopyIsIndependent) {
  auto original = Json::parse("{\"a\":[1,{\"b\":\"c\"}]}");
  auto copy = original->deepCopy();
  // getMember and at hand out the stored nodes themselves, so this changes the copy in place, two
  // levels down. Had the copy shared its inner nodes, "z" would show up in the original too.
  copy->getMember("a")->at(1)->addInt("z", 1);
  EXPECT_EQ(original->toString(), "{\"a\":[1,{\"b\":\"c\"}]}");
  EXPECT_EQ(copy->toString(), "{\"a\":[1,{\"b\":\"c\",\"z\":1}]}");
  // Adds the two members that verifyJsonObjectTypeVersions looks for.
  Json::writeObjectType(*copy, "Rec", 2);
  EXPECT_EQ(copy->getMember("object_type_name")->getString(), "Rec");
  EXPECT_EQ(copy->getMember("object_type_version")->asInt(), 2);
}

// Strict documents survive a parse and a write, compared by jq.
TEST(JsonJqTest, RoundTripEqualUnderJq) {
  // These keep to strict JSON, since jq would refuse what only this parser accepts, such as a
  // trailing comma.
  const std::string documents[] = {
      R"({"name":"caf\u00e9 \ud83d\ude00","list":[1,-2,3.25,true,false,null],"nested":{"x":{},"y":[]},"e":1.5e3})",
      R"([{"a":"q\"uote\\back\nline\ttab"},0.125,-0.5,1000000,"\u0001"])",
      R"({"z":1,"a":2,"m":{"k":[[],[[]],{"deep":{"er":-7}}]}})",
  };
  for (const auto& doc : documents) {
    for (bool styled : {false, true}) {
      const auto json = Json::parse(doc);
      const std::string written = styled ? json->toStyledString() : json->toString();
      // jq compares the two as values, so member order and number format do not matter: 1.5e3 may
      // come back as 1500. With -n it reads no input and takes both texts from its arguments. The
      // test needs jq installed at this path.
      const auto result = port::testing::runProgram(
          "/usr/bin/jq", {"-n", "--argjson", "a", doc, "--argjson", "b", written, "$a == $b"});
      EXPECT_EQ(result.output, "true\n") << doc << "\n" << written;
    }
  }
}

}  // namespace
}  // namespace ravix

namespace ravix {
namespace {

// Checks the parsed text against the fixed type name cfg; "passed" stands for no exception. A
// parse failure is caught here as well and would give its own message.
std::string typeCheckError(const std::string& text, const std::vector<int>& versions) {
  try {
    verifyJsonObjectTypeVersions(*Json::parse(text), "cfg", versions);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "passed";
}

TEST(JsonObjectTypeTest, NameAndOneOfTheVersions) {
  EXPECT_EQ(typeCheckError(R"({"object_type_name":"cfg","object_type_version":3})", {1, 3}), "passed");
  // The message lists each accepted version followed by a comma, the last one included, and ends
  // with the document in compact form.
  EXPECT_EQ(typeCheckError(R"({"object_type_name":"cfg","object_type_version":2})", {1}),
            "expected: object_type_name=cfg object_type_version={1,} : in JSON text: "
            "{\"object_type_name\":\"cfg\",\"object_type_version\":2}");
  EXPECT_EQ(typeCheckError(R"({"object_type_name":"other","object_type_version":1})", {1, 2}),
            "expected: object_type_name=cfg object_type_version={1,2,} : in JSON text: "
            "{\"object_type_name\":\"other\",\"object_type_version\":1}");
  // A document that is not an object gets the same message, not an error about its kind.
  EXPECT_EQ(typeCheckError("[1,2]", {1}), "expected: object_type_name=cfg object_type_version={1,} : in JSON text: [1,2]");
}

}  // namespace
}  // namespace ravix
