// Single-value rules: checks, descriptions, equality and cloning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ravixconf/ConfigDataBuilder.h"
#include "ravixconf/Platform.h"
#include "ravixconf/PropertyPath.h"
#include "ravixconf/ValidationCriterion.h"
#include "test_util.h"

using namespace ravix::config;
using ravixtest::MessageOf;
using ravixtest::Int;
using ravixtest::Str;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {
// Wraps the values directly as an array, with no builder in between, so tests can freely make
// empty arrays and arrays of mixed types. The -1 pair means no source file and no line.
ConfigData Arr(std::initializer_list<ConfigData> v) { return ConfigData(ConfigArray(v), -1, -1); }
// Makes an untyped object with a single field, for the rules that compare one field across array
// elements.
ConfigData Obj(const std::string& field, ConfigData value) {
  return ConfigDataBuilder::MakeObject("").WithMember(field, std::make_unique<ConfigData>(std::move(value))).BuildBare();
}
}  // namespace

TEST(RavixConfCriteria, TypeCriterion) {
  ValidationCriterionIsType isFloat(ConfigData::kFloat), isInt(ConfigData::kInt);
  // An Int is accepted where a Float is wanted, but 3.5 is not accepted as an Int.
  EXPECT_TRUE(isFloat.IsSatisfiedBy(Int(3)));
  EXPECT_FALSE(isInt.IsSatisfiedBy(ConfigData(3.5, -1, -1)));
  // A value without a type passes this check, unlike the regex checks further down, which refuse
  // it.
  EXPECT_TRUE(isInt.IsSatisfiedBy(ConfigData()));
  // Descriptions are sentence endings. The fixture tests show them placed after "Property 'x' with
  // value 'y'", so changing one changes the error text users see.
  EXPECT_EQ(isFloat.GetDescription(), "a Float");
  EXPECT_EQ(ValidationCriterionIsType(ConfigData::kString).GetDescription(), "a String");
  EXPECT_NE(isFloat, isInt);
}

TEST(RavixConfCriteria, ScalarChecksAndDescriptions) {
  // The second argument is a custom description; when it is empty the text is generated from the
  // expected value, and a bool prints as 1.
  EXPECT_EQ(ValidationCriterionIsEqualTo<bool>(true, "").GetDescription(), "should be '1'");
  EXPECT_EQ(ValidationCriterionIsEqualTo<long long>(5, "").GetDescription(), "should be '5'");
  EXPECT_TRUE(ValidationCriterionIsEqualTo<std::string>("a", "").IsSatisfiedBy(Str("a")));
  // A value of the wrong type makes the check return false instead of throwing.
  EXPECT_FALSE(ValidationCriterionIsEqualTo<std::string>("a", "").IsSatisfiedBy(Int(1)));

  ValidationCriterionIsGreaterThanOrEqual<double> atLeastHalf(0.5, "");
  EXPECT_EQ(atLeastHalf.GetDescription(), "greater than or equal to 0.500000");
  // A Float bound takes Int values as well, so 1 is compared with 0.5.
  EXPECT_TRUE(atLeastHalf.IsSatisfiedBy(Int(1)));
  EXPECT_TRUE(atLeastHalf.IsSatisfiedBy(ConfigData(0.49999999999999994, -1, -1)));  // nearly equal counts
  // The tolerance covers rounding, not real differences: the value just before this one is the
  // closest double below 0.5, while 0.4 is clearly under the bound.
  EXPECT_FALSE(atLeastHalf.IsSatisfiedBy(ConfigData(0.4, -1, -1)));
  ValidationCriterionIsLessThanOrEqual<long long> atMost3(3, "");
  EXPECT_EQ(atMost3.GetDescription(), "less than or equal to 3");
  EXPECT_FALSE(atMost3.IsSatisfiedBy(ConfigData(2.0, -1, -1)));  // integer bounds take integers only

  ValidationCriterionIsInLowerCase lower("");
  // The last two bytes are a capital É in UTF-8, and the check still passes: it looks at ASCII
  // letters, so digits, hyphens and other bytes do not count against lower case.
  EXPECT_TRUE(lower.IsSatisfiedBy(Str("abc-123-\xc3\x89")));
  EXPECT_FALSE(lower.IsSatisfiedBy(Str("aBc")));
  EXPECT_EQ(ValidationCriterionIsInUpperCase("").GetDescription(), "should be in UPPER case");

  // Both rules use the same pattern: the first must cover the whole string, the second may find it
  // anywhere, so "xaby" fails one and passes the other.
  ValidationCriterionMatchesRegex match("ab", "");
  ValidationCriterionContainsRegex contain("ab", "");
  EXPECT_FALSE(match.IsSatisfiedBy(Str("xaby")));
  EXPECT_TRUE(contain.IsSatisfiedBy(Str("xaby")));
  EXPECT_FALSE(match.IsSatisfiedBy(Int(1)));
  EXPECT_FALSE(contain.IsSatisfiedBy(ConfigData()));
  EXPECT_EQ(match.GetDescription(), "match 'ab'");
  EXPECT_EQ(contain.GetDescription(), "contain 'ab'");
  // The pattern is compiled in the constructor, so a bad one fails when the schema is written,
  // with the standard library's own exception.
  EXPECT_THROW(ValidationCriterionMatchesRegex("(", ""), std::regex_error);
}

TEST(RavixConfCriteria, Sets) {
  EXPECT_EQ(ValidationCriterionIsInSet<long long>({1}, "").GetDescription(), "should be in set (1)");
  std::unordered_set<std::string> words;
  // Twenty long words are enough to make the description cut its list short. The set is unordered,
  // so which words are printed cannot be relied on and the test looks at the start and end
  // instead.
  for (int i = 0; i < 20; ++i) words.insert("quite-a-long-word-" + std::to_string(i));
  std::string description = ValidationCriterionIsInSet<std::string>(words, "").GetDescription();
  EXPECT_THAT(description, StartsWith("should be in set ("));
  EXPECT_THAT(description, EndsWith(", ...)"));
  // "...)" is four characters long, so the first ellipsis found there means there is no earlier
  // one in the text.
  EXPECT_EQ(description.find("..."), description.size() - 4);

  ValidationCriterionIsInCaseInsensitiveSet ci({"Alpha", "beta"}, "");
  EXPECT_TRUE(ci.IsSatisfiedBy(Str("ALPHA")));
  EXPECT_FALSE(ci.IsSatisfiedBy(Str("gamma")));
  ValidationCriterionIsNotInCaseInsensitiveSet notCi({"x"}, "");
  EXPECT_FALSE(notCi.IsSatisfiedBy(Str("X")));
  EXPECT_EQ(notCi.GetDescription(), "not in the case-insensitive set (x)");
  // Equality ignores case as well as order: {"ALPHA", "Beta"} equals {"Alpha", "beta"}.
  EXPECT_EQ(ValidationCriterionIsInCaseInsensitiveSet({"ALPHA", "Beta"}, ""), ci);

  // An empty set could accept no value, so the constructor refuses it instead of leaving a rule
  // that always fails.
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([] { ValidationCriterionIsInSet<std::string>({}, ""); }),
              StartsWith("The criterion MustBeInSet cannot be satisfied: the set of valid values is empty ["));
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([] { ValidationCriterionIsInSet<long long>({}, ""); }),
              StartsWith("The criterion MustBeInSet cannot be satisfied: the set of valid values is empty ["));
  EXPECT_THAT(MessageOf<UnsatisfiableCriterionException>([] { ValidationCriterionIsInCaseInsensitiveSet({}, ""); }),
              StartsWith("The criterion IsInCaseInsensitiveSet cannot be satisfied: the set of valid values is empty"));
}

TEST(RavixConfCriteria, ArrayRules) {
  ValidationCriterionArrayHasAtLeast two(2, "");
  // A string of two characters is not an array of two elements; the check returns false for it.
  EXPECT_FALSE(two.IsSatisfiedBy(Str("ab")));
  EXPECT_TRUE(two.IsSatisfiedBy(Arr({Int(1), Int(2)})));
  EXPECT_EQ(two.GetDescription(), "an array with at least 2 elements");

  ValidationCriterionArrayHasAllUnique unique("");
  // Floats have no uniqueness check, and the rule says so by throwing even though 1.0 and 2.0
  // differ.
  EXPECT_EQ(MessageOf<ValidationException>([&] { unique.IsSatisfiedBy(Arr({ConfigData(1.0, -1, -1), ConfigData(2.0, -1, -1)})); }),
            "Cannot validate that all elements of array are unique because type 'ConfigFloat' is not supported. ");
  EXPECT_FALSE(unique.IsSatisfiedBy(Arr({Int(1), Int(1)})));
  // With zero or one element there is nothing to compare, so the rule holds.
  EXPECT_TRUE(unique.IsSatisfiedBy(Arr({})));
  EXPECT_TRUE(unique.IsSatisfiedBy(Arr({Int(1)})));
  EXPECT_TRUE(unique.IsSatisfiedBy(Arr({Str("a"), Str("b")})));
  // A value that is no array throws here, while the size rule above and the field rule below
  // return false for it.
  EXPECT_THROW(unique.IsSatisfiedBy(Int(1)), ValidationException);
  EXPECT_THROW(unique.IsSatisfiedBy(Arr({Int(1), Str("a")})), MismatchedTypeException);

  ValidationCriterionArrayHasFieldWithAllUniqueValues byId("id", "");
  auto b = [](bool v) { return ConfigData(v, -1, -1); };
  // A bool field has two possible values, so a third object must repeat one of them.
  EXPECT_FALSE(byId.IsSatisfiedBy(Arr({Obj("id", b(true)), Obj("id", b(false)), Obj("id", b(true))})));
  EXPECT_TRUE(byId.IsSatisfiedBy(Arr({Obj("id", b(true)), Obj("id", b(false))})));
  // Here the first object has the field and a later one lacks it, which raises
  // MissingDataException. When no object has it, as below, the rule raises ValidationException
  // with its own text.
  EXPECT_THROW(byId.IsSatisfiedBy(Arr({Obj("id", Int(1)), Obj("other", Int(2))})), MissingDataException);
  EXPECT_FALSE(byId.IsSatisfiedBy(Arr({Obj("id", Str("a")), Obj("id", Str("b")), Obj("id", Str("a"))})));
  EXPECT_EQ(MessageOf<ValidationException>([&] { byId.IsSatisfiedBy(Arr({Int(1), Int(2)})); }),
            "expected array of ConfigObjects with field 'id'");
  EXPECT_EQ(MessageOf<ValidationException>([&] { byId.IsSatisfiedBy(Arr({Obj("x", Int(1)), Obj("x", Int(2))})); }),
            "array of ConfigObjects expected to have a field 'id'");
  EXPECT_FALSE(byId.IsSatisfiedBy(Str("not an array")));
}

TEST(RavixConfCriteria, NamedObjectType) {
  ValidationCriterionIsObjectOfNamedType named("Model", "");
  // An object that states no type name is accepted as a Model; a different name is what fails.
  EXPECT_TRUE(named.IsSatisfiedBy(ConfigDataBuilder::MakeObject("").BuildBare()));
  EXPECT_TRUE(named.IsSatisfiedBy(ConfigDataBuilder::MakeObject("Model").BuildBare()));
  EXPECT_FALSE(named.IsSatisfiedBy(ConfigDataBuilder::MakeObject("Other").BuildBare()));
  EXPECT_EQ(named.GetDescription(), "an Object of type 'Model'");
  // An empty expected name is refused on construction, like an empty set.
  EXPECT_THROW(ValidationCriterionIsObjectOfNamedType("", ""), UnsatisfiableCriterionException);
}

TEST(RavixConfCriteria, EqualityAndClones) {
  EXPECT_EQ(ValidationCriterionArrayHasAtLeast(2, ""), ValidationCriterionArrayHasAtLeast(2, std::string()));
  // The custom description is part of equality, so two rules with the same limit but different
  // texts are different.
  EXPECT_NE(ValidationCriterionArrayHasAtLeast(2, "x"), ValidationCriterionArrayHasAtLeast(2, ""));
  EXPECT_NE(ValidationCriterionArrayHasAtLeast(2, ""), ValidationCriterionArrayHasAtMost(2, ""));
  ValidationCriterionMatchesRegex custom("a+b", "custom text");
  // The copy comes back through a pointer and has to keep both the pattern and the custom text,
  // since the original may be gone when the copy is used.
  auto clone = custom.Clone();
  EXPECT_EQ(*clone, custom);
  EXPECT_EQ(clone->GetDescription(), "custom text");
  EXPECT_TRUE(clone->IsSatisfiedBy(Str("aab")));
  // The two bounds are neighbouring doubles; equality uses the same tolerance as the check itself.
  EXPECT_EQ(ValidationCriterionIsGreaterThanOrEqual<double>(1.0, ""),
            ValidationCriterionIsGreaterThanOrEqual<double>(1.0000000000000002, ""));
}

TEST(RavixConfCriteria, FileRules) {
  ravixtest::TempDir dir;
  std::string file = dir.Write("models/a.bin", "x");
  // The first argument says whether the object must exist or must be absent, the second which
  // folder relative paths start from, and the third what kind of object counts.
  ValidationCriterionFileExistence mustBeFile(true, PropertyPath::kWorkingDirectory, PropertyPath::kRegularFile, "");
  ValidationCriterionFileExistence mustBeDir(true, PropertyPath::kWorkingDirectory, PropertyPath::kDirectory, "");
  ValidationCriterionFileExistence mustNot(false, PropertyPath::kWorkingDirectory, PropertyPath::kFilesystemObject, "");
  EXPECT_TRUE(mustBeFile.IsSatisfiedBy(Str(file)));
  // The path exists but is a file, so existence alone does not satisfy the directory rule.
  EXPECT_FALSE(mustBeDir.IsSatisfiedBy(Str(file)));
  EXPECT_TRUE(mustBeDir.IsSatisfiedBy(Str(dir.path() + "/models")));
  EXPECT_TRUE(mustNot.IsSatisfiedBy(Str(dir.path() + "/nothing")));
  EXPECT_FALSE(mustBeFile.IsSatisfiedBy(Int(1)));
  // The wording describes the failure, so it makes sense only when printed after the check has
  // returned false.
  EXPECT_EQ(mustBeFile.GetDescription(), "describes a regular file that must exist, but doesn't");
  EXPECT_EQ(mustNot.GetDescription(), "describes a filesystem object that must NOT exist, but does");

  // Relative to the file the value was read from.
  int src = Platform::GetInstance().RegisterSource(dir.path() + "/engine.json");
  ValidationCriterionFileExistence nextToConfig(true, PropertyPath::kConfigFileDirectory, PropertyPath::kRegularFile, "");
  EXPECT_TRUE(nextToConfig.IsSatisfiedBy(ConfigData("models/a.bin", src, 3)));
  // The same text without a source has no folder to start from, so the file is not found.
  EXPECT_FALSE(nextToConfig.IsSatisfiedBy(ConfigData("models/a.bin", -1, -1)));

  ValidationCriterionFileAccess readable(PropertyPath::kRead, PropertyPath::kWorkingDirectory, "");
  ValidationCriterionFileAccess writeable(PropertyPath::kWrite, PropertyPath::kWorkingDirectory, "");
  EXPECT_TRUE(readable.IsSatisfiedBy(Str(file)));
  EXPECT_FALSE(readable.IsSatisfiedBy(Str(dir.path() + "/nothing")));
  // A missing path is not writeable, even though its folder would allow the file to be created.
  EXPECT_FALSE(writeable.IsSatisfiedBy(Str(dir.path() + "/nothing")));
  EXPECT_EQ(ValidationCriterionFileAccess(PropertyPath::kReadWrite, PropertyPath::kWorkingDirectory, "").GetDescription(),
            "describes a filesystem object that must be readable and writeable");
}
