// Properties: shared rules, numeric, boolean, string, array, object,
// ignored and override kinds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "ravixconf/ConfigDataBuilder.h"
#include "ravixconf/Properties.h"
#include "test_util.h"

using namespace ravix::config;
using ravixtest::MessageOf;
using ravixtest::Int;
using ravixtest::Dbl;
using ravixtest::Str;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {
// Runs the property's validation and returns the message of the result. Many tests compare this
// text whole, so rewording a criterion means updating them too.
std::string Fails(const Property& p, const ConfigData& d) { return p.DataValidForProperty(d).GetMessage(); }
// Reduces the same result to pass or fail, for cases where the wording of a failure does not
// matter.
bool Passes(const Property& p, const ConfigData& d) { return p.DataValidForProperty(d).Passed(); }
}  // namespace

TEST(RavixConfProperty, KeyRules) {
  // Both bad keys are refused in the constructor. The expected text stops at the opening bracket
  // because the source location of the throw follows it and shifts whenever that code is edited.
  EXPECT_THAT(MessageOf<InvalidParameterException>([] { PropertyInt(""); }),
              StartsWith("Parameter (property_key) is invalid: empty string is forbidden ["));
  EXPECT_THAT(MessageOf<InvalidParameterException>([] { PropertyInt("config_type"); }),
              StartsWith("Parameter (property_key) is invalid: reserved type keyword ["));
  // A key with the _Match: prefix makes the property optional at construction, with no call to
  // MakeOptional. A plain key starts out required.
  EXPECT_TRUE(PropertyInt("_Match:^x.*$").IsOptional());
  EXPECT_FALSE(PropertyInt("x").IsOptional());
}

TEST(RavixConfProperty, CriteriaRegistrationRules) {
  PropertyFloat rate("rate");
  rate.MustBeGreaterThanOrEqual(0.0);
  // MustBeGreaterThan registers an inclusive criterion of the same type as the call above, so the
  // two collide. A stricter value does not replace the earlier one.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { rate.MustBeGreaterThan(1.0); }),
              StartsWith("Previously registered a validation criterion with the type "
                         "'ravix::config::ValidationCriterionIsGreaterThanOrEqual<double>' ["));
  // 0.5 lies between the kept bound 0.0 and the refused bound 1.0, so it passes only if the second
  // call changed nothing.
  EXPECT_TRUE(Passes(rate, Dbl(0.5)));  // the first bound stays

  PropertyInt size("size");
  size.MustBeLessThanOrEqual(10);
  // A default is checked against the criteria already present before it is stored. 11 breaks the
  // limit of 10, so the property stays required and has no default.
  EXPECT_THAT(MessageOf<InvalidValueException>([&] { size.MakeOptionalWithDefault(11); }),
              StartsWith("Attempted to 'set the default value' on property (size) but the <default> value failed "
                         "less than or equal to 10 ["));
  EXPECT_FALSE(size.IsOptional());
  EXPECT_FALSE(size.HasDefaultValue());

  PropertyInt early("early");
  // The reverse order: with no bound registered yet, 11 is accepted as the default, and the check
  // has to happen when the bound arrives.
  early.MakeOptionalWithDefault(11);
  // The new criterion is tried on the stored default first. Since 11 is above 10 it is refused,
  // and the default stays.
  EXPECT_THAT(MessageOf<InvalidValueException>([&] { early.MustBeLessThanOrEqual(10); }),
              StartsWith("Attempted to 'set a validation function' on property (early) but the <default> value would "
                         "violate the acceptance criteria ["));
  EXPECT_TRUE(Passes(early, Int(100)));  // the refused criterion was not kept

  // MakeOptional also discards a default set earlier, so the 11 is gone while the property remains
  // optional.
  early.MakeOptional();
  EXPECT_TRUE(early.IsOptional());
  EXPECT_FALSE(early.HasDefaultValue());
}

TEST(RavixConfProperty, MissingDefaultOverrideCoercion) {
  PropertyInt p("p");
  // A value that was never registered leads to an exception, not to an empty ConfigData, so
  // callers have to check first or be ready to catch.
  EXPECT_THAT(MessageOf<UnregisteredTargetException>([&] { p.GetDefaultData({-1, -1}); }),
              StartsWith("The property p does not have a registered default value ["));
  EXPECT_THAT(MessageOf<UnregisteredTargetException>([&] { p.GetOverrideData({-1, -1}); }),
              StartsWith("The property p does not have a registered override value ["));
  EXPECT_THAT(MessageOf<UnregisteredTargetException>([&] { p.GetCoercedData(Int(1)); }),
              StartsWith("The property p does not have a registered coercion function ["));
  // The type is checked before the coercion function is looked up: a String on this Int property
  // reports the mismatch, while the Int above got as far as the missing function.
  EXPECT_EQ(MessageOf<MismatchedTypeException>([&] { p.GetCoercedData(Str("x")); }),
            "GetCoercedData: Found String instead of the expected long long []");
  p.MakeOptionalWithDefault(4);
  // The pair passed in becomes the source pair of the returned data, so the 8 comes back as its
  // second member.
  ConfigData d = p.GetDefaultData({-1, 8});
  EXPECT_EQ(d.AsA<long long>(), 4);
  EXPECT_EQ(d.SourcePair().second, 8);
}

TEST(RavixConfProperty, ValidationOrderAndCustomCriteria) {
  PropertyInt p("p");
  p.MustBeGreaterThanOrEqual(5);
  EXPECT_EQ(Fails(p, Str("x")), "a Int");  // the type criterion runs first
  EXPECT_EQ(Fails(p, Int(1)), "greater than or equal to 5");
  // The criteria are added as b, then a, and both fail every value, yet the failure names a.
  // Custom criteria are thus taken in name order, not in order of registration. The value 7 clears
  // the bound of 5, so no built-in criterion hides the result.
  p.AddCustomValidationCriterion("b", [](const ConfigData&) { return false; });
  p.AddCustomValidationCriterion("a", [](const ConfigData&) { return false; });
  EXPECT_EQ(Fails(p, Int(7)), "has to satisfy custom criterion 'a'");
  // The name alone identifies a custom criterion: a second a is refused although its predicate is
  // a different one.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>(
                  [&] { p.AddCustomValidationCriterion("a", [](const ConfigData&) { return true; }); }),
              StartsWith("Previously registered a custom validation criterion with the name 'a' ["));

  PropertyInt withDefault("d");
  withDefault.MakeOptionalWithDefault(3);
  EXPECT_THAT(MessageOf<InvalidValueException>([&] {
                // A custom criterion is tried on an existing default right away. 3 % 2 is 1, so
                // the predicate returns false and the registration is refused.
                withDefault.AddCustomValidationCriterion("odd", [](const ConfigData& v) { return v.AsA<long long>() % 2 == 0; });
              }),
              StartsWith("Attempted to 'set a custom validation criterion' on property (d) but the <default> value"));
}

TEST(RavixConfProperty, EqualityIgnoresOrderAndPredicateBodies) {
  PropertyInt a("k"), b("k");
  // The same two bounds are registered in opposite order on a and b, so equality must not depend
  // on the order of registration.
  a.MustBeGreaterThanOrEqual(1).MustBeLessThanOrEqual(9);
  b.MustBeLessThanOrEqual(9).MustBeGreaterThanOrEqual(1);
  EXPECT_TRUE(a == b);
  // The bodies of two lambdas cannot be compared in C++, so custom criteria count as equal when
  // their names match, even though these two return opposite results.
  a.AddCustomValidationCriterion("c", [](const ConfigData&) { return true; });
  b.AddCustomValidationCriterion("c", [](const ConfigData&) { return false; });
  EXPECT_TRUE(a == b);
  // This property differs from a only in its upper bound, 8 against 9, which shows that the limits
  // themselves are compared and not just the kinds of criteria.
  PropertyInt c("k");
  c.MustBeGreaterThanOrEqual(1).MustBeLessThanOrEqual(8);
  c.AddCustomValidationCriterion("c", [](const ConfigData&) { return true; });
  EXPECT_TRUE(a != c);
  // A shared key is not enough for equality: the kind of property has to match as well.
  EXPECT_FALSE(PropertyIgnored("k") == PropertyOverrideAs<bool>("k"));
  EXPECT_TRUE(PropertyIgnored("k") == PropertyIgnored("k"));
  // By now a holds two bounds and a custom criterion, and the copy has to carry them over to
  // compare equal.
  auto copy = a.MakeDeepCopy();
  EXPECT_TRUE(*copy == a);
}

TEST(RavixConfPropertyFloat, Bounds) {
  PropertyFloat gt("x");
  gt.MustBeGreaterThan(1.0);
  // The bound moved one step above 1.0; comparisons keep one epsilon of
  // tolerance, so only values clearly below it fail.
  EXPECT_TRUE(Passes(gt, Dbl(1.0000000000000002)));
  // This value is about 1e-13 below 1.0, several hundred times the double epsilon of about
  // 2.2e-16, so the tolerance does not reach it.
  EXPECT_FALSE(Passes(gt, Dbl(0.9999999999999)));
  // The text shows the inclusive form and six decimals, so the bound just above 1.0 still prints
  // as 1.000000.
  EXPECT_EQ(Fails(gt, Dbl(0.5)), "greater than or equal to 1.000000");
  PropertyFloat gt0("x");
  gt0.MustBeGreaterThan(0.0);
  // Around zero the tolerance must not let the excluded limit through: 0.0 fails, while the double
  // epsilon, about 2.2e-16, already passes.
  EXPECT_FALSE(Passes(gt0, Dbl(0.0)));
  EXPECT_TRUE(Passes(gt0, Dbl(2.220446049250313e-16)));
  // A float property also takes an integer value, so a configuration may write 1 where 1.0 is
  // meant.
  EXPECT_TRUE(Passes(gt0, Int(1)));

  const double max = std::numeric_limits<double>::max();
  // No finite double lies above the largest one, so the exclusive bound is refused at
  // registration. The same holds below for the lowest double and MustBeLessThan.
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { PropertyFloat("x").MustBeGreaterThan(max); }),
              StartsWith("The criterion MustBeGreaterThan cannot be satisfied: value 1.79769e+308 would cause overflow"));
  // The inclusive bound at the same value is legal, because max itself satisfies it. The call
  // needs no expectation, since an exception here would fail the test.
  PropertyFloat("x").MustBeGreaterThanOrEqual(max);
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { PropertyFloat("x").MustBeLessThan(-max); }),
              StartsWith("The criterion MustBeLessThan cannot be satisfied: upper_value -1.79769e+308 would cause"));

  PropertyFloat conflict("x");
  conflict.MustBeLessThanOrEqual(5);
  // A lower bound of 6 over an upper bound of 5 leaves no valid value. The conflict is raised
  // while the rules are being set up, before data is seen.
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { conflict.MustBeGreaterThanOrEqual(6); }),
              StartsWith("The criterion IsGreaterthanOrEqual cannot be satisfied: lower value 6 is greater than "
                         "previously registered upper bound value of 5 ["));
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([] { PropertyFloat("x").MustBeInRange(2, 1); }),
              StartsWith("The criterion MustBeInRange cannot be satisfied: lower value must be less than upper value; "
                         "Lower: 2 Upper: 1 ["));
  PropertyFloat one("x");
  // Equal ends form a valid range that holds a single value; only a lower end above the upper one,
  // like 2 and 1 before, is refused.
  one.MustBeInRange(1, 1);
  EXPECT_TRUE(Passes(one, Int(1)));

  PropertyFloat between("x");
  // Both ends are excluded: 0.0 fails, and so does a value slightly above 1, while values one
  // epsilon inside either end pass.
  between.MustBeBetween(0, 1);
  EXPECT_FALSE(Passes(between, Dbl(0.0)));
  EXPECT_FALSE(Passes(between, Dbl(1.0000001)));
  EXPECT_TRUE(Passes(between, Dbl(2.220446049250313e-16)));
  EXPECT_TRUE(Passes(between, Dbl(0.9999999999999998)));
}

TEST(RavixConfPropertyInt, BoundsAndSets) {
  const long long max = std::numeric_limits<long long>::max(), min = std::numeric_limits<long long>::min();
  // An exclusive integer bound is turned into an inclusive one by moving it one step, which would
  // overflow at either end of long long. Both ends are therefore refused.
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { PropertyInt("x").MustBeGreaterThan(max); }),
              StartsWith("The criterion MustBeGreaterThan cannot be satisfied: value 9223372036854775807 would cause"));
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { PropertyInt("x").MustBeLessThan(min); }),
              StartsWith("The criterion MustBeLessThan cannot be satisfied: value -9223372036854775808 would cause"));
  PropertyInt gt("x");
  gt.MustBeGreaterThan(4);
  // Greater than 4 becomes at least 5, and the message shows the moved bound, not the number the
  // caller gave.
  EXPECT_EQ(Fails(gt, Int(4)), "greater than or equal to 5");

  PropertyInt between("x");
  // Between 0 and 10 becomes the inclusive range 1 to 9, so both limits fail and their direct
  // neighbours pass.
  between.MustBeBetween(0, 10);
  EXPECT_FALSE(Passes(between, Int(0)));
  EXPECT_TRUE(Passes(between, Int(1)));
  EXPECT_TRUE(Passes(between, Int(9)));
  EXPECT_EQ(Fails(between, Int(10)), "less than or equal to 9");

  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([] { PropertyInt("x").MustBeInRange(5, 4); }),
              StartsWith("The criterion MustBeInRange cannot be satisfied: upper value (4) must be greater-than or "
                         "equal-to lower_value (5) ["));

  PropertyInt exact("x");
  exact.MustBeLessThanOrEqual(2);
  // The exact value is compared with the bounds already recorded: 3 is above the upper bound of 2,
  // so no value could satisfy both rules.
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { exact.MustBe(3); }),
              StartsWith("The criterion MustBe cannot be satisfied: value 3 must be less than or equal to the "
                         "established upper-bound of 2 ["));
  // The refused MustBe(3) still counts as this property's set rule. A later MustBe(1) is therefore
  // reported as a duplicate, although 1 fits under the bound of 2.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { exact.MustBe(1); }),
              StartsWith("Previously registered a set with the MustBe ["));
  PropertyInt set("x");
  set.MustBe(3);
  // MustBe and MustBeInSet share one slot, so a property takes one or the other, once.
  EXPECT_THROW(set.MustBeInSet({1, 2}), DuplicateRegistrationException);
  EXPECT_EQ(Fails(set, Int(4)), "should be '3'");
  auto copy = set.MakeDeepCopy();
  // The copy also remembers that its set rule is taken. The cast is needed because MakeDeepCopy
  // returns the property through its base type.
  EXPECT_THROW(dynamic_cast<PropertyInt&>(*copy).MustBe(3), DuplicateRegistrationException);

  PropertyInt notIn("x");
  // An empty set of forbidden values excludes nothing, yet it uses up the rule: the call with {1}
  // below is a duplicate.
  notIn.MustNotBeInSet({});
  EXPECT_TRUE(Passes(notIn, Int(0)));
  EXPECT_THROW(notIn.MustNotBeInSet({1}), DuplicateRegistrationException);

  PropertyInt in("x");
  in.MustBeInSet({1});
  EXPECT_EQ(Fails(in, Int(2)), "should be in set (1)");
  PropertyInt many("x");
  // Six ten-digit values are too long to list in full, so the message is cut short. Only its
  // ending is checked, which leaves the exact cutting point open.
  many.MustBeInSet({1000000001, 1000000002, 1000000003, 1000000004, 1000000005, 1000000006});
  EXPECT_THAT(Fails(many, Int(2)), ::testing::EndsWith(", ...)"));
  // An empty set of allowed values would reject every input, so it is refused, unlike the empty
  // forbidden set above.
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([] { PropertyInt("x").MustBeInSet({}); }),
              HasSubstr("the set of valid values is empty"));
}

TEST(RavixConfPropertyBool, MustBe) {
  PropertyBool flag("flag");
  flag.MustBe(true);
  // Booleans appear as numbers in failure messages, so the required true reads '1'.
  EXPECT_EQ(Fails(flag, ConfigData(false, -1, -1)), "should be '1'");
  // The integer 1 is not taken for true; the type criterion rejects it before the value is
  // compared.
  EXPECT_EQ(Fails(flag, Int(1)), "a Bool");
  EXPECT_THROW(flag.MustBe(true), DuplicateRegistrationException);
}

TEST(RavixConfPropertyString, RuleFamilies) {
  PropertyString a("s");
  a.MustBe("x");
  // MustBe and MustBeInSet block each other in both orders. The message names the call being
  // refused, not the one that took the slot.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { a.MustBeInSet({"y"}); }),
              StartsWith("Previously registered a set with the MustBeInSet ["));
  PropertyString b("s");
  b.MustBeInSet({"y"});
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { b.MustBe("x"); }),
              StartsWith("Previously registered a set with the MustBe ["));
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([] { PropertyString("s").MustBeInSet({}); }),
              StartsWith("The criterion MustBeInSet cannot be satisfied: the set of valid values is empty ["));
  PropertyString c("s");
  c.MustNotBeInSet({});
  // MustNotBeEmpty belongs to the MustNotBeInSet family, as the name in the message shows, so even
  // an empty forbidden set blocks it.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { c.MustNotBeEmpty(); }),
              StartsWith("Previously registered a set with the MustNotBeInSet ["));

  PropertyString m("s");
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { m.MustMatch(""); }),
              StartsWith("The criterion MustMatch cannot be satisfied: the regular expression is empty ["));
  // The cause nested inside the exception has to be inspected as well, so the exception is caught
  // by hand instead of through MessageOf.
  try {
    m.MustMatch("(unbalanced");
    // Without this line, a call that throws nothing would skip the handler and the test would
    // pass.
    FAIL() << "no exception";
  } catch (const UnsatisfiableCriterionException& e) {
    EXPECT_THAT(e.what(), StartsWith("The criterion MustMatch cannot be satisfied: the regular expression is invalid ["));
    // The regex error travels as a nested exception, so a caller can still get at the library's
    // own reason.
    EXPECT_THROW(std::rethrow_if_nested(e), std::regex_error);
  }
  // Neither refused pattern was kept, so this one is accepted as the first. From here on, another
  // MustMatch is a duplicate.
  m.MustMatch("[a-z]+");
  EXPECT_THROW(m.MustMatch("x"), DuplicateRegistrationException);
  m.MustContain("q");
  // The text abc matches the pattern but has no q. The Q below breaks both rules, and only the
  // failed match is reported.
  EXPECT_EQ(Fails(m, Str("abc")), "contain 'q'");
  EXPECT_EQ(Fails(m, Str("Q")), "match '[a-z]+'");
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([] { PropertyString("s").MustContain(""); }),
              StartsWith("The criterion MustContain cannot be satisfied"));

  PropertyString cs("s");
  cs.MustBeInUpperCase();
  // The opposite case rule makes the property unsatisfiable, while repeating the same rule is a
  // mere duplicate, so the two mistakes raise different exception types. The block for lower case
  // mirrors this.
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { cs.MustBeInLowerCase(); }),
              StartsWith("The criterion MustBeInLowerCase cannot be satisfied: it conflicts with MustBeInUpperCase "
                         "criterion that has been already set ["));
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { cs.MustBeInUpperCase(); }),
              StartsWith("Previously registered a upper-case with the MustBeInUpperCase ["));
  PropertyString lower("s");
  lower.MustBeInLowerCase();
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { lower.MustBeInUpperCase(); }),
              StartsWith("The criterion MustBeInUpperCase cannot be satisfied: it conflicts with MustBeInLowerCase "
                         "criterion that has been already set ["));
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { lower.MustBeInLowerCase(); }),
              StartsWith("Previously registered a lower-case with the MustBeInLowerCase ["));
  EXPECT_EQ(Fails(lower, Str("aB")), "should be in lower case");
  // MustContain reads its argument as a regular expression, so an unclosed group is refused and
  // not searched for as plain text.
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([] { PropertyString("s").MustContain("(x"); }),
              StartsWith("The criterion MustContain cannot be satisfied: the regular expression is invalid ["));

  PropertyString ci("s");
  // With kInsensitive the set ignores case, so ALPHA matches the entry Alpha. The type criterion
  // still applies, as the Int shows.
  ci.MustBeInSet({"Alpha"}, PropertyString::kInsensitive);
  EXPECT_TRUE(Passes(ci, Str("ALPHA")));
  EXPECT_EQ(Fails(ci, Int(1)), "a String");
  PropertyString nonEmpty("s");
  // The text given here replaces the generated failure message.
  nonEmpty.MustNotBeEmpty("must not be empty");
  EXPECT_EQ(Fails(nonEmpty, Str("")), "must not be empty");
}

TEST(RavixConfPropertyString, CaseCoercions) {
  PropertyString up("s");
  up.CoerceToUpperCase();
  // Only ASCII letters change case. The bytes c3 a9, which encode an accented e in UTF-8, pass
  // through untouched, and the source pair moves over to the new data.
  ConfigData coerced = up.GetCoercedData(ConfigData("mIxed-\xc3\xa9t\xc3\xa9", 2, 3));
  EXPECT_EQ(coerced.AsA<std::string>(), "MIXED-\xc3\xa9T\xc3\xa9");
  EXPECT_EQ(coerced.SourcePair(), std::make_pair(2, 3));
  PropertyString down("s");
  down.CoerceToLowerCase();
  // A property holds one coercion. The refused call leaves the first in force, so ABC still
  // becomes abc.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { down.CoerceToUpperCase(); }),
              StartsWith("Previously registered a CoerceToUpperCase with the PropertyString ["));
  EXPECT_EQ(down.GetCoercedData(Str("ABC")).AsA<std::string>(), "abc");
}

TEST(RavixConfPropertyArray, CountRules) {
  TypedPropertyArray<PropertyInt> a("list");
  // Array elements have no key of their own, so the property describing them gets the fixed key
  // internal.
  EXPECT_EQ(a.GetProperty().GetKey(), "internal");
  EXPECT_THAT(MessageOf<InvalidParameterException>([&] { a.MustHaveAtLeast(-1); }),
              StartsWith("Parameter (value) is invalid: Cannot have fewer than 0 elements in array ["));
  EXPECT_THROW(a.MustHaveAtMost(-1), InvalidParameterException);
  a.MustHaveAtMost(2);
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { a.MustHaveAtLeast(3); }),
              StartsWith("The criterion MustHaveAtLeast cannot be satisfied: new lower-bound value 3 is greater than "
                         "previously registered upper bound value of 2 ["));
  // The refused 3 left the recorded bounds alone, so 2 is accepted here. Equal limits are allowed
  // and ask for exactly two elements.
  a.MustHaveAtLeast(2);

  TypedPropertyArray<PropertyString> none("list");
  // Zero is a valid exact count and means that the array has to be empty.
  none.MustHaveExactly(0);
  EXPECT_TRUE(Passes(none, ConfigData(ConfigArray{}, -1, -1)));
  EXPECT_FALSE(Passes(none, ConfigData(ConfigArray{Str("a")}, -1, -1)));

  TypedPropertyArray<PropertyObject> objects("list");
  // GetProperty gives access to the stored element property, so rules set on it apply to the
  // elements, not to the array.
  objects.GetProperty().MustBeOfNamedType("Model");
  // The chained calls have to return the concrete array type, or this reference would not bind.
  // The address check shows that they hand back the same object and not a copy.
  TypedPropertyArray<PropertyObject>& chained = objects.MustNotBeEmpty("must not be empty").MustBeUniqueValues();
  EXPECT_EQ(&chained, &objects);
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { objects.MustBeObjectsWithUniqueFieldValue(""); }),
              StartsWith("The criterion MustBeObjectsWithUniqueFieldValue cannot be satisfied: field names cannot be "
                         "empty ["));

  TypedPropertyArray<PropertyInt> x("l"), y("l");
  // The arrays agree in key and count rules and differ only in the element bound, 0 against 1.
  // Equality therefore has to look into the element property, and a deep copy has to duplicate it.
  x.GetProperty().MustBeGreaterThanOrEqual(0);
  y.GetProperty().MustBeGreaterThanOrEqual(1);
  EXPECT_FALSE(x == y);
  auto copy = x.MakeDeepCopy();
  EXPECT_TRUE(*copy == x);
}

TEST(RavixConfPropertyObject, NamedType) {
  PropertyObject o("o");
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { o.MustBeOfNamedType(""); }),
              StartsWith("The criterion MustBeOfNamedType cannot be satisfied: type names cannot be empty ["));
  o.MustBeOfNamedType("A");
  // The type name can be set once; the refused B leaves A in place.
  EXPECT_THROW(o.MustBeOfNamedType("B"), DuplicateRegistrationException);
  EXPECT_EQ(o.GetNamedType(), "A");
}

TEST(RavixConfPropertyIgnored, RefusesDefaults) {
  PropertyIgnored ignored("old");
  // An override exists here although its value has the type kInvalid, so ask HasOverrideValue, not
  // the type of the data, whether there is one.
  EXPECT_TRUE(ignored.HasOverrideValue());
  EXPECT_EQ(ignored.GetOverrideData({1, 2}).GetType(), ConfigData::kInvalid);
  // An ignored property carries a custom criterion of its own, which the default true fails. It
  // can still be made optional without a default, as below.
  EXPECT_THAT(MessageOf<InvalidValueException>([&] { ignored.MakeOptionalWithDefault(true); }),
              StartsWith("Attempted to 'set the default value' on property (old) but the <default> value failed has "
                         "to satisfy custom criterion 'tombstone_only' ["));
  ignored.MakeOptional();
  EXPECT_TRUE(ignored.IsOptional());
  auto copy = ignored.MakeDeepCopy();
  EXPECT_TRUE(*copy == ignored);
  EXPECT_EQ(copy->GetOverrideData({-1, -1}).GetType(), ConfigData::kInvalid);

  PropertyOverrideAs<std::string> forced("f");
  // This kind has no such criterion and takes a default of its own type.
  forced.MakeOptionalWithDefault("anything");
  EXPECT_EQ(forced.GetDefaultData({-1, -1}).AsA<std::string>(), "anything");
}

// A range registers its upper criterion first; when the lower one is refused
// as a duplicate, the upper one stays and the recorded bounds do not move.
TEST(RavixConfProperty, RefusedRangeKeepsItsUpperHalf) {
  PropertyFloat f("f");
  f.MustBeGreaterThanOrEqual(0);
  // The upper bound 5 is registered before the lower bound 1 collides with the existing 0, so the
  // failed call leaves a new criterion behind.
  EXPECT_THROW(f.MustBeInRange(1, 5), DuplicateRegistrationException);
  EXPECT_TRUE(Passes(f, Dbl(0.5)));  // the lower bound is still 0
  EXPECT_EQ(Fails(f, Dbl(6)), "less than or equal to 5.000000");
  // An upper criterion exists already, yet the call reports a conflict and not a duplicate: the
  // recorded bounds are checked first. The lower bound named is 0, not the 1 from the refused
  // range.
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { f.MustBeLessThanOrEqual(-1); }),
              HasSubstr("upper value -1 is less than previously registered lower bound value of 0 ["));

  PropertyInt i("i");
  i.MustBeGreaterThanOrEqual(0);
  EXPECT_THROW(i.MustBeBetween(1, 5), DuplicateRegistrationException);
  // The exclusive upper end 5 was stored as 4 before the lower half was refused, so 5 fails.
  EXPECT_EQ(Fails(i, Int(5)), "less than or equal to 4");
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([&] { i.MustBeLessThanOrEqual(-1); }),
              HasSubstr("upper-bound value -1 is less than previously registered lower bound value of 0 ["));

  TypedPropertyArray<PropertyInt> a("a");
  a.MustHaveAtLeast(1);
  // An exact count is registered as an upper and a lower limit of 3. The upper one stays after the
  // refusal, so four elements are too many.
  EXPECT_THROW(a.MustHaveExactly(3), DuplicateRegistrationException);
  EXPECT_EQ(Fails(a, ConfigData(ConfigArray{Int(1), Int(2), Int(3), Int(4)}, -1, -1)),
            "an array with at most 3 elements");
}

TEST(RavixConfPropertyString, CopiesRefuseWhatTheirSourceRefuses) {
  PropertyString s("s");
  // The value x is already in lower case, so the exact value, the case rule and the coercion can
  // stand together.
  s.MustBe("x").MustBeInLowerCase().CoerceToLowerCase();
  auto copy = s.MakeDeepCopy();
  auto& typed = dynamic_cast<PropertyString&>(*copy);
  // Besides its criteria, a copy has to take over the record of which rules are in use. Without
  // it, the copy would accept combinations that its source refuses.
  EXPECT_THAT(MessageOf<DuplicateRegistrationException>([&] { typed.MustBeInSet({"y"}); }),
              StartsWith("Previously registered a set with the MustBeInSet ["));
  EXPECT_THROW(typed.MustBeInUpperCase(), UnsatisfiableCriterionException);
  EXPECT_THROW(typed.CoerceToUpperCase(), DuplicateRegistrationException);
  EXPECT_EQ(typed.GetCoercedData(Str("X")).AsA<std::string>(), "x");
  EXPECT_TRUE(*copy == s);
}
