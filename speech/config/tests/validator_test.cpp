// Validation of parsed trees against schemas.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ravixconf/ConfigDataBuilder.h"
#include "ravixconf/Platform.h"
#include "ravixconf/Properties.h"
#include "ravixconf/Validator.h"
#include "test_util.h"

using namespace ravix::config;
using ravixtest::MessageOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {
// Parses through the converter registered as "json". The tree comes from a buffer and not a file,
// which is why the messages expected below end in an empty "[]".
std::unique_ptr<ConfigData> Json(const std::string& text) {
  return Platform::GetInstance().FindConverter("json")->ConvertBuffer(text);
}
// The schema is only borrowed, so a test can change it between two calls.
std::unique_ptr<ConfigData> Validate(const std::string& text, const ConfigSchema& schema) {
  return Validator().ValidateConfigData(Json(text), schema);
}
}  // namespace

TEST(RavixConfValidator, RootTypeAndUnknownData) {
  ConfigSchema schema("Engine", 1);
  schema.RegisterObject("Other", 1);
  schema.Register<PropertyInt>("Engine", "rate");
  schema.Register<PropertyString>("Other", "name");

  // Without config_type the root takes the type named in the schema's constructor. The
  // unregistered "junk" is dropped without an error, as strict mode is still off.
  auto root = Validate(R"({"rate": 16000, "junk": 1})", schema);
  EXPECT_EQ(root->AsA<ConfigObject>().GetTypeName(), "Engine");
  EXPECT_FALSE(root->HasA("junk"));
  // config_type switches the root to another registered type, so the "rate" that Engine requires
  // is not asked for.
  auto other = Validate(R"({"config_type": "Other", "name": "x"})", schema);
  EXPECT_EQ(other->AsA<ConfigObject>().GetTypeName(), "Other");

  int calls = 0;
  schema.AddCustomValidationCriterion("count", [&](const ConfigData& d) {
    ++calls;
    return true;
  });
  // In the default mode an unknown root type gives a kInvalid value instead of an exception. The
  // custom criterion still runs on it once, so a criterion must cope with a value that is not an
  // object.
  auto skipped = Validate(R"({"config_type": "Nobody"})", schema);
  EXPECT_EQ(skipped->GetType(), ConfigData::kInvalid);
  EXPECT_EQ(calls, 1);

  // From here on, the two cases that were dropped quietly above throw.
  schema.SetThrowOnUnrecognizedData(true);
  // Only the start is compared because this message goes on after the position with a hint on how
  // to solve it.
  EXPECT_THAT(MessageOf<NotInSchemaException>([&] { Validate(R"({"rate": 1, "junk": 1})", schema); }),
              StartsWith("Schema does not define a property, present in provided config, which is called 'junk' []"));
  EXPECT_THAT(MessageOf<NotInSchemaException>([&] { Validate(R"({"config_type": "Nobody"})", schema); }),
              StartsWith("Schema does not define a object, present in provided config, which is called 'Nobody' []"));

  // A find() result of 0 makes this a prefix check. The rest is the location of the raising code,
  // which moves with every edit there.
  EXPECT_EQ(MessageOf<InvalidStructureException>([] { Validator().ValidateConfigData(nullptr, ConfigSchema("s", 1)); })
                .find("Attempted to validate a null pointer to a ConfigData; null pointers are never valid. ["),
            0u);
  // The root must be an object, not a bare number. The value knows its line (4) but no file, hence
  // UNKNOWN_FILE:4.
  EXPECT_EQ(MessageOf<InvalidStructureException>([] {
              Validator().ValidateConfigData(std::make_unique<ConfigData>(1, -1, 4), ConfigSchema("s", 1));
            }),
            "Base-level ConfigData must be a ConfigObject. [UNKNOWN_FILE:4]");
}

TEST(RavixConfValidator, RequiredDefaultsOverridesAndIgnored) {
  ConfigSchema schema("E", 1);
  // A registered property is required until it is made optional, as the first expectation below
  // shows.
  schema.Register<PropertyInt>("E", "required");
  schema.Register<PropertyInt>("E", "withDefault").MakeOptionalWithDefault(7);
  schema.Register<PropertyOverrideAs<long long>>("E", "forced").MakeOptionalWithDefault(5);
  schema.Register<PropertyIgnored>("E", "old");

  EXPECT_EQ(MessageOf<InvalidStructureException>([&] { Validate("{}", schema); }),
            "Object type 'E' is missing a required property 'required' []");

  // Ignored values are reported on stderr, not thrown. Each capture has to be read back before the
  // next one starts.
  testing::internal::CaptureStderr();
  // Nothing supplied here is overridden or ignored, so stderr stays empty. Both defaults are
  // filled in, while the absent "old" is not added.
  auto quiet = Validate(R"({"required": 1})", schema);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ((*quiet)["withDefault"].AsA<long long>(), 7);
  EXPECT_EQ((*quiet)["forced"].AsA<long long>(), 5);
  EXPECT_FALSE(quiet->HasA("old"));

  testing::internal::CaptureStderr();
  // The supplied 7 for "forced" is reported and replaced by 5, and "old" is reported and removed.
  // The string value is printed with its quotes.
  auto noisy = Validate(R"({"required": 1, "forced": 7, "old": "gone"})", schema);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("Ignored property 'forced' with value 7\n"));
  EXPECT_THAT(err, HasSubstr("Ignored property 'old' with value \"gone\"\n"));
  EXPECT_EQ((*noisy)["forced"].AsA<long long>(), 5);
  EXPECT_FALSE(noisy->HasA("old"));
}

TEST(RavixConfValidator, ReportsTheFailingValue) {
  ConfigSchema schema("E", 1);
  schema.Register<PropertyInt>("E", "rate").MustBeGreaterThan(0);
  auto& list = schema.Register<TypedPropertyArray<PropertyInt>>("E", "list");
  // GetProperty() reaches the rule for the elements, so the limit applies to each number and not
  // to the list.
  list.GetProperty().MustBeLessThanOrEqual(10);
  // A name starting with "_Match:" is a regex over member names instead of a literal name.
  schema.Register<PropertyInt>("E", "_Match:^opt_.*$");

  // For integers "greater than 0" is reported as "greater than or equal to 1", so the text differs
  // from the call that set the rule.
  EXPECT_EQ(MessageOf<UnsatisfiedCriterionException>([&] { Validate(R"({"rate": 0, "list": []})", schema); }),
            "Property 'rate' with value '0' greater than or equal to 1 []");
  EXPECT_EQ(MessageOf<UnsatisfiedCriterionException>([&] { Validate(R"({"rate": "x", "list": []})", schema); }),
            "Property 'rate' with value '\"x\"' a Int []");
  // 1 and 2 pass and 11 exceeds 10, so the message names the element by its zero-based index,
  // list[2].
  EXPECT_EQ(MessageOf<UnsatisfiedCriterionException>([&] { Validate(R"({"rate": 1, "list": [1, 2, 11]})", schema); }),
            "Property 'list[2]' with value '11' less than or equal to 10 []");

  // "xopt_a" does not begin with "opt_", so the anchored pattern misses it and it is dropped as
  // unknown.
  auto ok = Validate(R"({"rate": 1, "list": [1], "opt_a": 3, "xopt_a": 4})", schema);
  EXPECT_TRUE(ok->HasA("opt_a"));
  EXPECT_FALSE(ok->HasA("xopt_a"));
}

TEST(RavixConfValidator, NestedObjectsArraysAndCoercion) {
  ConfigSchema schema("E", 1);
  schema.RegisterObject("Model", 2);
  // The named type lets the input leave out config_type: the nested object still becomes a "Model"
  // and gets that type's rules.
  schema.Register<PropertyObject>("E", "model").MustBeOfNamedType("Model");
  schema.Register<PropertyString>("Model", "name").CoerceToUpperCase();
  schema.Register<PropertyInt>("Model", "size").MakeOptionalWithDefault(3);
  auto& models = schema.Register<TypedPropertyArray<PropertyObject>>("E", "models");
  models.GetProperty().MustBeOfNamedType("Model");
  // This rule belongs to the array itself, and its text becomes the end of the failure message.
  models.MustNotBeEmpty("must not be empty");
  schema.Register<TypedPropertyArray<PropertyObject>>("E", "anyObjects").MakeOptional();
  auto& names = schema.Register<TypedPropertyArray<PropertyString>>("E", "names");
  names.GetProperty().CoerceToLowerCase();
  names.MakeOptional();

  // The first model has no size and gets 3, while the element of "models" keeps its own 9.
  // Coercion changes the stored strings, not just the comparison.
  auto out = Validate(R"({"model": {"name": "ab"}, "models": [{"name": "c", "size": 9}], "names": ["X", "Y"]})",
                      schema);
  EXPECT_EQ((*out)["model"].AsA<ConfigObject>().GetTypeName(), "Model");
  EXPECT_EQ((*out)["model"]["name"].AsA<std::string>(), "AB");
  EXPECT_EQ((*out)["model"]["size"].AsA<long long>(), 3);
  EXPECT_EQ((*out)["models"][0]["name"].AsA<std::string>(), "C");
  EXPECT_EQ((*out)["models"][0]["size"].AsA<long long>(), 9);
  EXPECT_EQ((*out)["names"][1].AsA<std::string>(), "y");

  EXPECT_EQ(MessageOf<UnsatisfiedCriterionException>([&] { Validate(R"({"model": {"name": "a"}, "models": []})", schema); }),
            "Property 'models' with value '[]' must not be empty []");
  // An unregistered type inside an array throws even though strict mode was never turned on.
  EXPECT_THAT(MessageOf<UnregisteredTargetException>([&] {
                Validate(R"({"model": {"name": "a"}, "models": [{"name": "c"}], "anyObjects": [{"config_type": "Nope"}]})", schema);
              }),
              StartsWith("The ConfigSchema does not have a registered object 'Nope' ["));
}

TEST(RavixConfValidator, CustomCriteriaRunInOrderAfterValidation) {
  ConfigSchema schema("E", 1);
  schema.Register<PropertyInt>("E", "a").MakeOptionalWithDefault(1);
  std::vector<std::string> seen;
  // Criteria see the finished tree: the input is "{}", yet "a" already reads as its default 1.
  schema.AddCustomValidationCriterion("first", [&](const ConfigData& d) {
    seen.push_back("first:" + std::to_string(d["a"].AsA<long long>()));
    return true;
  });
  // Returning false ends the run with an exception, so "third" is never called.
  schema.AddCustomValidationCriterion("second", [&](const ConfigData&) {
    seen.push_back("second");
    return false;
  });
  schema.AddCustomValidationCriterion("third", [&](const ConfigData&) {
    seen.push_back("third");
    return false;
  });
  EXPECT_EQ(MessageOf<UnsatisfiedCriterionException>([&] { Validate("{}", schema); }),
            "Criterion could not be satisfied: second []");
  EXPECT_EQ(seen, (std::vector<std::string>{"first:1", "second"}));
}

TEST(RavixConfValidator, NestedSchemaTypesReachArrayElementsOnly) {
  ConfigSchema nested("N", 1);
  nested.Register<PropertyInt>("N", "depth");
  ConfigSchema schema("E", 1);
  schema.RegisterNestedSchema(nested);
  schema.Register<PropertyObject>("E", "inner").MakeOptional();
  schema.Register<TypedPropertyArray<PropertyObject>>("E", "items").MakeOptional();

  // A member object is looked up among the schema's own object types only.
  auto out = Validate(R"({"inner": {"config_type": "N", "depth": 1}, "items": [{"config_type": "N", "depth": 2}]})",
                      schema);
  // N is known only through the nested schema, so the member object is dropped quietly, while the
  // array element with the same type is kept.
  EXPECT_FALSE(out->HasA("inner"));
  EXPECT_EQ((*out)["items"][0].AsA<ConfigObject>().GetTypeName(), "N");
  EXPECT_EQ((*out)["items"][0]["depth"].AsA<long long>(), 2);
  // The nested type's rules apply in full to the element, including its required property.
  EXPECT_EQ(MessageOf<InvalidStructureException>([&] { Validate(R"({"items": [{"config_type": "N"}]})", schema); }),
            "Object type 'N' is missing a required property 'depth' []");

  schema.SetThrowOnUnrecognizedData(true);
  EXPECT_THAT(MessageOf<NotInSchemaException>([&] { Validate(R"({"inner": {"config_type": "N", "depth": 1}})", schema); }),
              StartsWith("Schema does not define a object, present in provided config, which is called 'N' []"));
}

TEST(RavixConfValidator, FirstMatchingPatternDecides) {
  ConfigSchema schema("E", 1);
  // Both patterns match "xy1", so the order of registration decides: the integer rule is used.
  schema.Register<PropertyInt>("E", "_Match:^x.*$");
  schema.Register<PropertyString>("E", "_Match:^xy.*$");
  EXPECT_EQ((*Validate(R"({"xy1": 5})", schema))["xy1"].AsA<long long>(), 5);
  // There is no second try with the string pattern once the first rejects the value. The message
  // names the pattern, not the member "xy1".
  EXPECT_EQ(MessageOf<UnsatisfiedCriterionException>([&] { Validate(R"({"xy1": "s"})", schema); }),
            "Property '_Match:^x.*$' with value '\"s\"' a Int []");
}

TEST(RavixConfValidator, AddedValuesCarryTheObjectsPosition) {
  ravixtest::TempDir dir;
  std::string path = dir.Write("e.config", "# header\n\na = 1\nc = 3\n");
  ConfigSchema schema("E", 1);
  schema.Register<PropertyInt>("E", "a");
  schema.Register<PropertyInt>("E", "b").MakeOptionalWithDefault(9);
  schema.Register<PropertyOverrideAs<long long>>("E", "c").MakeOptionalWithDefault(5);
  testing::internal::CaptureStderr();
  auto out = Platform::GetInstance().LoadConfig(schema, path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Ignored property 'c' with value 3\n");
  // The source number depends on what was registered before, so it is read from the result and
  // then mapped back to the path.
  const int src = out->SourcePair().first;
  EXPECT_EQ(Platform::GetInstance().GetSource(src), path);
  EXPECT_EQ(out->SourcePair(), std::make_pair(src, 3));
  EXPECT_EQ((*out)["a"].SourcePair(), std::make_pair(src, 3));
  EXPECT_EQ((*out)["b"].SourcePair(), std::make_pair(src, 3));  // the enclosing object's line
  EXPECT_EQ((*out)["c"].AsA<long long>(), 5);
  EXPECT_EQ((*out)["c"].SourcePair(), std::make_pair(src, 3));
}
