// Schema registration rules, lookups, copies and equality.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ravixconf/ConfigSchema.h"
#include "ravixconf/Properties.h"
#include "test_util.h"

using namespace ravix::config;
using ravixtest::MessageOf;
using ::testing::StartsWith;

TEST(RavixConfSchema, ConstructionAndObjects) {
  EXPECT_THAT(MessageOf<InvalidParameterException>([] { ConfigSchema("", 1); }),
              StartsWith("Parameter (object_name) is invalid: object names cannot be empty ["));
  // Zero is refused as well as negative numbers, so the lowest valid version is 1.
  EXPECT_THAT(MessageOf<InvalidParameterException>([] { ConfigSchema("a", 0); }),
              StartsWith("Parameter (version) is invalid: object versions cannot be negative ["));
  ConfigSchema schema("a", 1);
  // The constructor registers an object under the schema's own name and version, so the root needs
  // no RegisterObject call.
  EXPECT_TRUE(schema.IsObjectRegistered("a"));
  EXPECT_EQ(schema.GetObjectVersion("a"), 1);
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { schema.RegisterObject("b", 0); }),
              StartsWith("Parameter (version) is invalid: object version must not be negative ["));
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { schema.RegisterObject("", 1); }),
              StartsWith("Parameter (object_name) is invalid: object name must not be empty ["));
  // Registering a again with version 2 is a duplicate, not an update; the version stays as first
  // given.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { schema.RegisterObject("a", 2); }),
              StartsWith("Previously registered a object with the ConfigSchema 'a' ["));
  schema.RegisterObject("b", 3);
  EXPECT_EQ(schema.GetObjectVersion("b"), 3);
  EXPECT_THAT(MessageOf<UnregisteredTargetException>([&] { schema.GetObjectVersion("zz"); }),
              StartsWith("The ConfigSchema does not have a registered object 'zz' ["));
  // Objects and nested schemas share one set of names. The existing object b blocks a schema
  // called b, and the message says which kind holds the name.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { schema.RegisterNestedSchema(ConfigSchema("b", 1)); }),
              StartsWith("Previously registered a object with the ConfigSchema 'b' ["));
}

TEST(RavixConfSchema, NestedSchemas) {
  ConfigSchema nested("n", 2);
  nested.Register<PropertyInt>("n", "depth");
  ConfigSchema schema("root", 1);
  schema.RegisterNestedSchema(nested);
  nested.Register<PropertyInt>("n", "later");  // the stored copy is independent
  // A nested schema does not count as an object of the outer one, so each kind has its own query.
  EXPECT_FALSE(schema.IsObjectRegistered("n"));
  EXPECT_TRUE(schema.IsSchemaRegistered("n"));
  // Lookups through the outer schema do reach into the nested one, using its name as the object
  // name.
  EXPECT_EQ(schema.GetProperty("n", "depth").GetKey(), "depth");
  EXPECT_FALSE(schema.IsPropertyRegistered("n", "later"));
  // Registration does not reach through in the same way. Properties have to be added to the nested
  // schema before it is registered, because the outer schema keeps its own copy.
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { schema.Register<PropertyInt>("n", "x"); }),
              StartsWith("Parameter (object_name) is invalid: specified a nested schema name ["));
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { schema.RegisterNestedSchema(nested); }),
              StartsWith("Previously registered a schema with the ConfigSchema 'n' ["));
  // The name clash also works in this direction: a nested schema blocks an object of the same
  // name.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { schema.RegisterObject("n", 1); }),
              StartsWith("Previously registered a schema with the ConfigSchema 'n' ["));
}

TEST(RavixConfSchema, PropertyRegistration) {
  ConfigSchema schema("s", 1);
  schema.RegisterObject("other", 1);
  // The object has to be registered before its properties; an unknown name does not create one.
  EXPECT_THAT(MessageOf<UnregisteredTargetException>([&] { schema.Register<PropertyInt>("missing", "k"); }),
              StartsWith("The ConfigSchema does not have a registered object 'missing' ["));
  // Register returns the stored property in its concrete type, and the rule calls pass that
  // reference on, so the rules chained here act on the schema's own property.
  PropertyInt& k = schema.Register<PropertyInt>("s", "k").MustBeGreaterThanOrEqual(0);
  EXPECT_EQ(&k, &schema.GetProperty("s", "k"));
  // A key is unique within its object whatever the property type. Another object may use the same
  // key, as the next registration shows.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { schema.Register<PropertyString>("s", "k"); }),
              StartsWith("Previously registered a property with the ConfigSchema object 's', 'k' ["));
  schema.Register<PropertyString>("other", "k");
  // Patterns are checked at registration, so an empty one or one with an unclosed bracket fails
  // here and not when data is validated.
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { schema.Register<PropertyInt>("s", "_Match:"); }),
              StartsWith("Parameter (_Match:) is invalid: empty string for match ["));
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { schema.Register<PropertyInt>("s", "_Match:[a-"); }),
              StartsWith("Parameter (_Match:[a-) is invalid: invalid regular expression: "));
  schema.Register<PropertyInt>("s", "_Match:^opt_.*$");
  EXPECT_TRUE(schema.IsPropertyRegistered("s", "_Match:^opt_.*$"));
  // Lookups compare keys literally. The pattern would match opt_a, but no property is registered
  // under that name, so GetProperty throws for it too.
  EXPECT_FALSE(schema.IsPropertyRegistered("s", "opt_a"));
  EXPECT_THAT(MessageOf<UnregisteredTargetException>([&] { schema.GetProperty("s", "opt_a"); }),
              StartsWith("The Object 's' does not have a registered property 'opt_a' ["));
  PropertyBool outside("b");
  schema.RegisterProperty("s", outside);  // copied
  outside.MustBe(true);
  // Only the outside property received the MustBe rule, so the two differ if the schema holds a
  // true copy.
  EXPECT_FALSE(schema.GetProperty("s", "b") == outside);
}

TEST(RavixConfSchema, CustomCriteriaRules) {
  ConfigSchema schema("s", 1);
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { schema.AddCustomValidationCriterion("", [](const ConfigData&) { return true; }); }),
              StartsWith("Parameter (custom_name) is invalid: must not be empty ["));
  // A null function is refused on registration, before validation could try to call it.
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { schema.AddCustomValidationCriterion("c", nullptr); }),
              StartsWith("Parameter (validation_func) is invalid: must contain a valid function ["));
  schema.AddCustomValidationCriterion("c", [](const ConfigData&) { return true; });
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { schema.AddCustomValidationCriterion("c", [](const ConfigData&) { return true; }); }),
              StartsWith("Previously registered a custom validation criterion with the name 'c' ["));
}

TEST(RavixConfSchema, CopiesEqualityAndOptionalClones) {
  // Each call builds a fresh schema, so a and b are equal by content and share no stored
  // properties.
  auto build = [] {
    ConfigSchema schema("s", 1);
    schema.RegisterObject("o", 1);
    schema.Register<PropertyInt>("s", "required").MustBeInRange(1, 5);
    schema.Register<PropertyString>("o", "name");
    return schema;
  };
  ConfigSchema a = build(), b = build();
  EXPECT_TRUE(a == b);
  // Custom criteria and nested schemas take no part in equality: b gains one of each and still
  // equals a. Do not rely on == to detect such differences.
  b.AddCustomValidationCriterion("c", [](const ConfigData&) { return true; });
  b.RegisterNestedSchema(ConfigSchema("nested", 1));
  EXPECT_TRUE(a == b);
  // The setting for unrecognized data does take part, so changing it on one side is enough to make
  // the schemas differ.
  b.SetThrowOnUnrecognizedData(true);
  EXPECT_FALSE(a == b);

  // CloneOptional works on a copy: the required property of a stays required, and that difference
  // makes the two unequal.
  ConfigSchema optional = a.CloneOptional();
  EXPECT_TRUE(optional.GetProperty("s", "required").IsOptional());
  EXPECT_FALSE(a.GetProperty("s", "required").IsOptional());
  EXPECT_FALSE(optional == a);

  ConfigSchema copy(a);
  // Changing the copy must not reach a, so the properties have to be duplicated and not shared.
  // The cast is needed because GetProperty returns the base type.
  dynamic_cast<PropertyString&>(copy.GetProperty("o", "name")).MustNotBeEmpty();
  EXPECT_FALSE(copy == a);
  ConfigSchema assigned("x", 1);
  // Assignment replaces the whole content, including the root name x, so nothing of the old schema
  // may remain.
  assigned = a;
  EXPECT_TRUE(assigned == a);
  // The copy's object types belong to the copy.
  EXPECT_EQ(copy.GetImpl().GetObjectSchema("o").owner, &copy.GetImpl());
}

TEST(RavixConfSchema, OptionalClonesReachNestedSchemas) {
  ConfigSchema inner("inner", 1);
  inner.Register<PropertyInt>("inner", "depth").MakeOptionalWithDefault(2);
  inner.Register<PropertyInt>("inner", "width");
  ConfigSchema schema("s", 1);
  schema.RegisterNestedSchema(inner);
  // The clone has to make the properties of nested schemas optional too, not only those of its own
  // objects.
  ConfigSchema optional = schema.CloneOptional();
  EXPECT_TRUE(optional.GetProperty("inner", "width").IsOptional());
  // The default 2 is dropped in the clone, because making a property optional without a value
  // clears an earlier default.
  EXPECT_FALSE(optional.GetProperty("inner", "depth").HasDefaultValue());  // optional without a default
  EXPECT_FALSE(schema.GetProperty("inner", "width").IsOptional());
  // The source keeps its default, so the clone works on its own copy of the nested schema.
  EXPECT_TRUE(schema.GetProperty("inner", "depth").HasDefaultValue());
}
