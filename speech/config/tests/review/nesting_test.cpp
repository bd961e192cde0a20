// Configuration files built to hurt the reader: very deep nesting of objects
// and arrays is refused with a located error, and a very long key matched
// against a pattern property is matched without exhausting the stack.
#include <gtest/gtest.h>

#include <string>

#include "ravixconf/ConfigSchema.h"
#include "ravixconf/JsonConverter.h"
#include "ravixconf/Validator.h"

using namespace ravix::config;

namespace {

std::unique_ptr<ConfigData> Convert(const std::string& text) {
  JsonConverter converter(std::make_unique<JsonReader>());
  return converter.ConvertData(JsonReader().ReadBuffer(text), DataSource::kNoFile);
}

// The message of the InvalidDataException `body` throws; "" when it throws
// nothing (anything else fails the test).
template <typename Body>
std::string InvalidDataMessage(Body body) {
  try {
    body();
  } catch (const InvalidDataException& e) {
    return e.what();
  }
  return "";
}

std::string Repeat(const std::string& part, int times) {
  std::string out;
  out.reserve(part.size() * times);
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(RavixConfNesting, DeepDocumentsAreRefusedWithALocatedError) {
  struct Case {
    const char* what;
    std::string text;
    const char* names;
  };
  const int kDeep = 50000;
  const Case cases[] = {
      {"objects", Repeat("{\"a\":", kDeep) + "1" + Repeat("}", kDeep), "Data (a) is invalid"},
      {"arrays", "{\"a\":" + Repeat("[", kDeep) + Repeat("]", kDeep) + "}", "Data (Member of Member of "},
  };
  for (const Case& c : cases) {
    std::string message = InvalidDataMessage([&] { Convert(c.text); });
    EXPECT_NE(message.find(c.names), std::string::npos) << c.what << ": " << message.substr(0, 200);
    EXPECT_NE(message.find("nested deeper than 128 levels"), std::string::npos) << c.what;
    // Located: the raising source file and line, relative to the tree.
    EXPECT_NE(message.find("[speech/config/formats/JsonConverter.cpp:"), std::string::npos) << c.what;
    EXPECT_EQ(message.find("/var/"), std::string::npos) << c.what;
  }
}

TEST(RavixConfNesting, NestingUpToTheLimitStillReads) {
  auto data = Convert("{\"a\":" + Repeat("[", 100) + "1" + Repeat("]", 100) + "}");
  EXPECT_EQ((*data)["a"].Size(), 1);
}

TEST(RavixConfNesting, LongKeyAgainstAPatternProperty) {
  ConfigSchema schema("E", 1);
  schema.Register<PropertyInt>("E", "_Match:^x.*$");
  const std::string key = "x" + std::string(50 * 1024, 'y');
  auto data = Validator().ValidateConfigData(Convert("{\"" + key + "\": 3}"), schema);
  EXPECT_EQ((*data)[key].AsA<long long>(), 3);
}

}  // namespace
