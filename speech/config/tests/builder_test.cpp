// Building values in code, merging trees and writing them as JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ravixconf/ConfigDataBuilder.h"
#include "test_util.h"

using namespace ravix::config;
using ravixtest::MessageOf;
using ::testing::AnyOf;
using ::testing::StartsWith;

// ExportJson(0) writes the type name as a leading config_type member and ExportJson(2) leaves it
// out. Member order is not fixed, so both orders of "a" and "b" are accepted.
TEST(RavixConfBuilder, ObjectExport) {
  auto object = ConfigDataBuilder::MakeObject("T").WithMember("a", 1).WithMember("b", "x").Build();
  EXPECT_THAT(object->ExportJson(0),
              AnyOf(R"({"config_type":"T","a":1,"b":"x"})", R"({"config_type":"T","b":"x","a":1})"));
  EXPECT_THAT(object->ExportJson(2), AnyOf(R"({"a":1,"b":"x"})", R"({"b":"x","a":1})"));
  // An empty type name means an untyped object, so config_type is left out even with flag 0.
  EXPECT_EQ(ConfigDataBuilder::MakeObject("").WithMember("a", 1).BuildBare().ExportJson(0), R"({"a":1})");
  EXPECT_EQ(ConfigDataBuilder::MakeObject("").BuildBare().ExportJson(0), "{}");
  EXPECT_EQ(ConfigDataBuilder::MakeObject("T").BuildBare().ExportJson(0), R"({"config_type":"T"})");
  EXPECT_EQ(ConfigDataBuilder::MakeArray().BuildBare().ExportJson(0), "[]");
  // The flag reaches nested objects too.
  auto nested = ConfigDataBuilder::MakeObject("")
                    .WithMember("inner", ConfigDataBuilder::MakeObject("I").WithMember("k", true).Build())
                    .Build();
  // The outer object is untyped, so the one config_type in the output comes from the inner object,
  // and flag 2 removes it there.
  EXPECT_EQ(nested->ExportJson(0), R"({"inner":{"config_type":"I","k":true}})");
  EXPECT_EQ(nested->ExportJson(2), R"({"inner":{"k":true}})");
  // Streaming gives the same text as flag 0, type name included.
  std::ostringstream os;
  os << *object;
  EXPECT_EQ(os.str(), object->ExportJson(0));
}

TEST(RavixConfBuilder, ScalarExport) {
  EXPECT_EQ(ConfigData(std::string("\t\"\x01\x0b\x7f\\/é"), -1, -1).ExportJson(0),
            "\"\\t\\\"\\u0001\\u000b\\u007f\\\\/é\"");
  // Floats are written with six decimals and no exponent, so 1e-7 comes out as zero and does not
  // survive a round trip.
  EXPECT_EQ(ConfigData(0.5, -1, -1).ExportJson(0), "0.500000");
  EXPECT_EQ(ConfigData(1e-7, -1, -1).ExportJson(0), "0.000000");
  EXPECT_EQ(ConfigData(123456789.0, -1, -1).ExportJson(0), "123456789.000000");
  EXPECT_EQ(ConfigData(-12, -1, -1).ExportJson(0), "-12");
  EXPECT_EQ(ConfigData(false, -1, -1).ExportJson(0), "false");
  // A value without a type exports as nothing at all, not as null.
  EXPECT_EQ(ConfigData().ExportJson(0), "");
  auto array = ConfigDataBuilder::MakeArray()
                   .With(std::make_unique<ConfigData>(1, -1, -1))
                   .With(std::make_unique<ConfigData>(true, -1, -1))
                   .Build();
  // The builder takes an Int and a Bool side by side, whereas the fixture tests show a JSON file
  // with a mixed array being refused.
  EXPECT_EQ(array->ExportJson(0), "[1,true]");
}

TEST(RavixConfBuilder, KeyRules) {
  auto builder = ConfigDataBuilder::MakeObject("T");
  // The key is checked before the condition and the value, so an empty key throws even though the
  // member would have been skipped.
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { builder.WithCondMember("", nullptr, false); }),
              StartsWith("Parameter (key) is invalid: empty string is forbidden ["));
  // The name is reserved because the export writes the object's type under it.
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { builder.WithMember("config_type", 1); }),
              StartsWith("Parameter (key) is invalid: reserved type keyword ["));
  // A false condition drops the member, which is why the built object has size 1 further down.
  builder.WithCondMember("skipped", std::make_unique<ConfigData>(1, -1, -1), false);
  builder.WithMember("a", 1);
  // The rejected duplicate leaves the builder usable and the first value in place, so "a" is still
  // 1 after building.
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { builder.WithMember("a", 2); }),
              StartsWith("Parameter (key) is invalid: keys may only be specified once ["));
  ConfigData built = builder.BuildBare();
  EXPECT_EQ(built.Size(), 1);
  EXPECT_EQ(built["a"].AsA<long long>(), 1);

  auto withNull = ConfigDataBuilder::MakeObject("T");
  // WithMember lets a null value in and Build is what refuses it. An array's With refuses null
  // straight away.
  withNull.WithMember("gap", std::unique_ptr<ConfigData>());
  EXPECT_THROW(withNull.Build(), InvalidDataException);
  EXPECT_THAT(MessageOf<InvalidParameterException>([] { ConfigDataBuilder::MakeArray().With(nullptr); }),
              StartsWith("Parameter (value) is invalid: null pointer ["));
  auto badArray = ConfigDataBuilder::MakeArray();
  // A value without a type gets past With, since the pointer is not null, and is caught when the
  // array is built.
  badArray.With(ConfigData::ConstructUPtr());
  EXPECT_THROW(badArray.Build(), InvalidTypeException);
}

TEST(RavixConfMerge, ScalarsFollowTheFlag) {
  ConfigData one(1, -1, 3);
  one.Merge(ConfigData(2, -1, 9), false);
  EXPECT_EQ(one.AsA<long long>(), 1);
  EXPECT_EQ(one.SourcePair().second, 3);
  one.Merge(ConfigData(2, -1, 9), true);
  EXPECT_EQ(one.AsA<long long>(), 2);
  EXPECT_EQ(one.SourcePair().second, 9);
  // Arrays are replaced or kept whole, never merged element by element.
  ConfigData list = ConfigDataBuilder::MakeArray()
                        .With(std::make_unique<ConfigData>(1, -1, -1))
                        .With(std::make_unique<ConfigData>(2, -1, -1))
                        .BuildBare();
  ConfigData shorter = ConfigDataBuilder::MakeArray().With(std::make_unique<ConfigData>(9, -1, -1)).BuildBare();
  list.Merge(shorter, false);
  EXPECT_EQ(list.ExportJson(0), "[1,2]");
  list.Merge(shorter, true);
  EXPECT_EQ(list.ExportJson(0), "[9]");
  // The overwrite flag does not permit a change of type. The brackets in the message are empty
  // because the values have no source.
  ConfigData text("s", -1, -1);
  EXPECT_EQ(MessageOf<MismatchedTypeException>([&] { text.Merge(ConfigData(1, -1, -1), true); }),
            "Merge(): Found Int instead of the expected String []");
  // Two values without a type are refused too, although they match each other.
  ConfigData invalid;
  EXPECT_THROW(invalid.Merge(ConfigData(), true), InvalidTypeException);
}

TEST(RavixConfMerge, ObjectsMergeMembersDeeply) {
  // The two sides share no scalar key, so the result must be the same under both flags: the "a"
  // objects are joined and "b" is added.
  for (bool overwrite : {false, true}) {
    ConfigData target = ConfigDataBuilder::MakeObject("T")
                            .WithMember("a", ConfigDataBuilder::MakeObject("").WithMember("x", 1).Build())
                            .BuildBare();
    ConfigData other = ConfigDataBuilder::MakeObject("T")
                           .WithMember("a", ConfigDataBuilder::MakeObject("").WithMember("y", 2).Build())
                           .WithMember("b", 3)
                           .BuildBare();
    target.Merge(std::move(other), overwrite);
    EXPECT_EQ(target["a"]["x"].AsA<long long>(), 1);
    EXPECT_EQ(target["a"]["y"].AsA<long long>(), 2);
    EXPECT_EQ(target["b"].AsA<long long>(), 3);
  }
  ConfigData a = ConfigDataBuilder::MakeObject("A").WithMember("k", 1).BuildBare();
  ConfigData b = ConfigDataBuilder::MakeObject("B").WithMember("k", 2).BuildBare();
  EXPECT_EQ(MessageOf<MismatchedTypeException>([&] { a.Merge(b, true); }),
            "Merge(): Found B instead of the expected A []");
  // The type names are compared before any member is touched, so the failed merge leaves k at 1.
  EXPECT_EQ(a["k"].AsA<long long>(), 1);
}
