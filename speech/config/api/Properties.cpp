/*
 * Implements the typed property classes through which callers describe what a config value may be.
 * The constructors of the basic types add a type criterion, and the Must methods add further
 * criteria and return the property, so calls can be chained. Next to the criteria, the numeric,
 * array and string types remember bounds or flags, which are consulted at registration to refuse
 * rules that contradict or repeat earlier ones. Criteria test data; bounds and flags only test
 * later rules. The string type can also coerce case, and PropertyIgnored admits nothing but
 * invalid data.
 */
#include "ravixconf/Properties.h"

#include <cmath>
#include <exception>
#include <limits>
#include <sstream>

namespace ravix {
namespace config {
namespace {

// Numbers in admission messages use the default stream formatting.
template <typename V>
std::string Num(V value) {
  // Six significant digits is the stream default, so 1234567.0 is shown as 1.23457e+06 and two
  // close doubles may look the same in a message.
  std::ostringstream os;
  os << value;
  return os.str();
}

// Step that turns a strict bound into an inclusive one. Scaling by the magnitude matters: for 1000
// the step is about 2.2e-13, while a bare epsilon of 2.2e-16 would vanish in rounding and leave
// the bound unchanged. At or near zero the product would be zero or tiny, so epsilon itself is
// used.
double Shift(double x) {
  const double eps = std::numeric_limits<double>::epsilon();
  return std::fabs(x) > eps ? std::fabs(x) * eps : eps;
}

}  // namespace

// ---- PropertyBool ----

PropertyBool::PropertyBool(std::string key) : PropertyBase(std::move(key)) {
  AddValidationCriterion(std::make_unique<ValidationCriterionIsType>(ConfigData::kBool));
}

PropertyBool& PropertyBool::MustBe(bool value, const std::string& message) {
  return AddValidationCriterion(std::make_unique<ValidationCriterionIsEqualTo<bool>>(value, message));
}

// ---- PropertyFloat ----

PropertyFloat::PropertyFloat(std::string key) : PropertyBase(std::move(key)) {
  AddValidationCriterion(std::make_unique<ValidationCriterionIsType>(ConfigData::kFloat));
}

// The bounds are held by pointer, null meaning none set yet, so each existing one needs its own
// allocation in the copy. Dropping them would let the copy take rules that contradict the ones
// registered on the source.
PropertyFloat::PropertyFloat(const PropertyFloat& other) : PropertyBase(other) {
  if (other.upperBound_) upperBound_ = std::make_unique<double>(*other.upperBound_);
  if (other.lowerBound_) lowerBound_ = std::make_unique<double>(*other.lowerBound_);
}

// Refuses a lower bound that no double can satisfy or that lies above a recorded upper bound. With
// strict set, a bound at the largest double is refused because nothing finite lies above it;
// without it, only infinity fails the overflow test. A lower bound equal to the upper one passes,
// which pins the value to a single number. name is the rule shown in the exception.
void PropertyFloat::CheckLower(const char* name, bool strict, double x) const {
  const double max = std::numeric_limits<double>::max();
  if (strict && FloatNearlyEqual(x, max)) {
    throw UnsatisfiableCriterionException(name, "value " + Num(x) + " would cause overflow", RAVIX_HERE);
  }
  if (x > max) throw UnsatisfiableCriterionException(name, "lower value " + Num(x) + " would cause overflow", RAVIX_HERE);
  if (upperBound_ && x > *upperBound_) {
    throw UnsatisfiableCriterionException(name,
                                          "lower value " + Num(x) +
                                              " is greater than previously registered upper bound value of " +
                                              Num(*upperBound_),
                                          RAVIX_HERE);
  }
}

// Mirror image of CheckLower, with the most negative double, -max, as the limit.
// numeric_limits<double>::min() would not serve, since it is the smallest positive normal value.
void PropertyFloat::CheckUpper(const char* name, bool strict, double x) const {
  const double max = std::numeric_limits<double>::max();
  if (strict && FloatNearlyEqual(x, -max)) {
    throw UnsatisfiableCriterionException(name, "upper_value " + Num(x) + " would cause overflow", RAVIX_HERE);
  }
  if (x < -max) throw UnsatisfiableCriterionException(name, "upper_value " + Num(x) + " would cause overflow", RAVIX_HERE);
  if (lowerBound_ && *lowerBound_ > x) {
    throw UnsatisfiableCriterionException(name,
                                          "upper value " + Num(x) +
                                              " is less than previously registered lower bound value of " +
                                              Num(*lowerBound_),
                                          RAVIX_HERE);
  }
}

PropertyFloat& PropertyFloat::MustBeGreaterThanOrEqual(double value, const std::string& message) {
  // The check comes first, so a refused bound leaves the property without a new criterion. The
  // bound is recorded last, for later upper-bound rules to be tested against.
  CheckLower("IsGreaterthanOrEqual", false, value);
  AddValidationCriterion(std::make_unique<ValidationCriterionIsGreaterThanOrEqual<double>>(value, message));
  lowerBound_ = std::make_unique<double>(value);
  return *this;
}

PropertyFloat& PropertyFloat::MustBeGreaterThan(double value, const std::string& message) {
  CheckLower("MustBeGreaterThan", true, value);
  // Delegating repeats the check with the shifted value. With an upper bound of 5 recorded,
  // MustBeGreaterThan(5) passes the first check, since 5 is not above 5, but the shifted bound is
  // just above 5 and the second check throws.
  return MustBeGreaterThanOrEqual(value + Shift(value), message);
}

PropertyFloat& PropertyFloat::MustBeLessThanOrEqual(double value, const std::string& message) {
  CheckUpper("MustBeLessThanOrEqual", false, value);
  AddValidationCriterion(std::make_unique<ValidationCriterionIsLessThanOrEqual<double>>(value, message));
  upperBound_ = std::make_unique<double>(value);
  return *this;
}

PropertyFloat& PropertyFloat::MustBeLessThan(double value, const std::string& message) {
  CheckUpper("MustBeLessThan", true, value);
  return MustBeLessThanOrEqual(value - Shift(value), message);
}

// Each end is first compared with the opposite bound recorded earlier, then the two ends with each
// other. Equal ends are allowed.
PropertyFloat& PropertyFloat::MustBeInRange(double lower, double upper, const std::string& message) {
  CheckLower("MustBeInRange", false, lower);
  CheckUpper("MustBeInRange", false, upper);
  if (lower > upper) {
    throw UnsatisfiableCriterionException(
        "MustBeInRange", "lower value must be less than upper value; Lower: " + Num(lower) + " Upper: " + Num(upper),
        RAVIX_HERE);
  }
  AddValidationCriterion(std::make_unique<ValidationCriterionIsLessThanOrEqual<double>>(upper, message));
  AddValidationCriterion(std::make_unique<ValidationCriterionIsGreaterThanOrEqual<double>>(lower, message));
  lowerBound_ = std::make_unique<double>(lower);
  upperBound_ = std::make_unique<double>(upper);
  return *this;
}

PropertyFloat& PropertyFloat::MustBeBetween(double lower, double upper, const std::string& message) {
  CheckLower("MustBeBetween", true, lower);
  CheckUpper("MustBeBetween", true, upper);
  // Moving both ends inward can make an interval empty: MustBeBetween(1, 1) becomes a lower end
  // just above 1 and an upper end just below it, which MustBeInRange refuses.
  return MustBeInRange(lower + Shift(lower), upper - Shift(upper), message);
}

// ---- PropertyInt ----

PropertyInt::PropertyInt(std::string key) : PropertyBase(std::move(key)) {
  AddValidationCriterion(std::make_unique<ValidationCriterionIsType>(ConfigData::kInt));
}

PropertyInt::PropertyInt(const PropertyInt& other)
    : PropertyBase(other), inSetRegistered_(other.inSetRegistered_), notInSetRegistered_(other.notInSetRegistered_) {
  if (other.upperBound_) upperBound_ = std::make_unique<long long>(*other.upperBound_);
  if (other.lowerBound_) lowerBound_ = std::make_unique<long long>(*other.lowerBound_);
}

// Integer bounds are exact, so unlike the double checks there is no overflow test here; the strict
// variants test before they add or subtract one.
PropertyInt& PropertyInt::MustBeGreaterThanOrEqual(long long value, const std::string& message) {
  if (upperBound_ && *upperBound_ < value) {
    throw UnsatisfiableCriterionException("MustBeGreaterThanOrEqual",
                                          "new lower-bound value " + Num(value) +
                                              " is greater than previously registered upper bound value of " +
                                              Num(*upperBound_),
                                          RAVIX_HERE);
  }
  AddValidationCriterion(std::make_unique<ValidationCriterionIsGreaterThanOrEqual<long long>>(value, message));
  lowerBound_ = std::make_unique<long long>(value);
  return *this;
}

PropertyInt& PropertyInt::MustBeGreaterThan(long long value, const std::string& message) {
  // value + 1 would be signed overflow, which is undefined, and no long long lies above the
  // maximum in any case.
  if (value == std::numeric_limits<long long>::max()) {
    throw UnsatisfiableCriterionException("MustBeGreaterThan", "value " + Num(value) + " would cause overflow",
                                          RAVIX_HERE);
  }
  // For integers, strictly greater than 3 is the same as at least 4, so the recorded lower bound
  // is 4.
  return MustBeGreaterThanOrEqual(value + 1, message);
}

PropertyInt& PropertyInt::MustBeLessThanOrEqual(long long value, const std::string& message) {
  if (lowerBound_ && value < *lowerBound_) {
    throw UnsatisfiableCriterionException("MustBeLessThanOrEqual",
                                          "upper-bound value " + Num(value) +
                                              " is less than previously registered lower bound value of " +
                                              Num(*lowerBound_),
                                          RAVIX_HERE);
  }
  AddValidationCriterion(std::make_unique<ValidationCriterionIsLessThanOrEqual<long long>>(value, message));
  upperBound_ = std::make_unique<long long>(value);
  return *this;
}

PropertyInt& PropertyInt::MustBeLessThan(long long value, const std::string& message) {
  if (value == std::numeric_limits<long long>::min()) {
    throw UnsatisfiableCriterionException("MustBeLessThan", "value " + Num(value) + " would cause overflow", RAVIX_HERE);
  }
  return MustBeLessThanOrEqual(value - 1, message);
}

// Both ends belong to the range, so MustBeInRange(4, 4) is valid and admits just 4.
PropertyInt& PropertyInt::MustBeInRange(long long lower, long long upper, const std::string& message) {
  if (upper < lower) {
    throw UnsatisfiableCriterionException("MustBeInRange",
                                          "upper value (" + Num(upper) +
                                              ") must be greater-than or equal-to lower_value (" + Num(lower) + ")",
                                          RAVIX_HERE);
  }
  AddValidationCriterion(std::make_unique<ValidationCriterionIsLessThanOrEqual<long long>>(upper, message));
  AddValidationCriterion(std::make_unique<ValidationCriterionIsGreaterThanOrEqual<long long>>(lower, message));
  lowerBound_ = std::make_unique<long long>(lower);
  upperBound_ = std::make_unique<long long>(upper);
  return *this;
}

PropertyInt& PropertyInt::MustBeBetween(long long lower, long long upper) {
  if (lower == std::numeric_limits<long long>::max()) {
    throw UnsatisfiableCriterionException("MustBeBetween", "lower_value " + Num(lower) + " would cause overflow",
                                          RAVIX_HERE);
  }
  if (upper == std::numeric_limits<long long>::min()) {
    throw UnsatisfiableCriterionException("MustBeBetween", "upper_value " + Num(upper) + " would cause overflow",
                                          RAVIX_HERE);
  }
  // MustBeBetween(1, 5) becomes the range 2 to 4. MustBeBetween(1, 2) becomes 2 to 1, which
  // MustBeInRange refuses, with the shifted numbers in its message.
  return MustBeInRange(lower + 1, upper - 1, "");
}

PropertyInt& PropertyInt::MustBe(long long value, const std::string& message) {
  // MustBe and MustBeInSet share this flag, since each fixes the permitted values; a property can
  // have one of them, once.
  if (inSetRegistered_) throw DuplicateRegistrationException("set", "MustBe", RAVIX_HERE);
  inSetRegistered_ = true;
  if (!(upperBound_ && lowerBound_ && *upperBound_ == *lowerBound_)) {
    if (upperBound_ && *upperBound_ < value) {
      throw UnsatisfiableCriterionException("MustBe",
                                            "value " + Num(value) +
                                                " must be less than or equal to the established upper-bound of " +
                                                Num(*upperBound_),
                                            RAVIX_HERE);
    }
    if (lowerBound_ && *lowerBound_ > value) {
      throw UnsatisfiableCriterionException("MustBe",
                                            "value " + Num(value) +
                                                " must be greater than or equal to the established lower-bound of " +
                                                Num(*lowerBound_),
                                            RAVIX_HERE);
    }
    // Recording the value as both bounds makes later range rules answer to it: after MustBe(5),
    // MustBeGreaterThan(5) asks for at least 6 and is refused because the upper bound is 5.
    upperBound_ = std::make_unique<long long>(value);
    lowerBound_ = std::make_unique<long long>(value);
  }
  return AddValidationCriterion(std::make_unique<ValidationCriterionIsEqualTo<long long>>(value, message));
}

PropertyInt& PropertyInt::MustBeInSet(std::unordered_set<long long> values, const std::string& message) {
  if (inSetRegistered_) throw DuplicateRegistrationException("set", "MustBeInSet", RAVIX_HERE);
  inSetRegistered_ = true;
  // No value could pass an empty set, so this is an error; in MustNotBeInSet an empty set excludes
  // nothing and needs no criterion.
  if (values.empty()) throw UnsatisfiableCriterionException("MustBeInSet", "the set of valid values is empty", RAVIX_HERE);
  return AddValidationCriterion(std::make_unique<ValidationCriterionIsInSet<long long>>(std::move(values), message));
}

// Uses a flag of its own, so an exclusion set can stand beside MustBe or MustBeInSet. A call with
// an empty set still uses up the flag, and a second call throws.
PropertyInt& PropertyInt::MustNotBeInSet(std::unordered_set<long long> values, const std::string& message) {
  if (notInSetRegistered_) throw DuplicateRegistrationException("set", "MustNotBeInSet", RAVIX_HERE);
  notInSetRegistered_ = true;
  if (values.empty()) return *this;
  return AddValidationCriterion(std::make_unique<ValidationCriterionIsNotInSet<long long>>(std::move(values), message));
}

// ---- PropertyString ----

PropertyString::PropertyString(std::string key) : PropertyBase(std::move(key)) {
  AddValidationCriterion(std::make_unique<ValidationCriterionIsType>(ConfigData::kString));
}

// Shares setRule_ with MustBeInSet, so the two exclude each other.
PropertyString& PropertyString::MustBe(std::string value, const std::string& message) {
  if (setRule_) throw DuplicateRegistrationException("set", "MustBe", RAVIX_HERE);
  setRule_ = true;
  return AddValidationCriterion(std::make_unique<ValidationCriterionIsEqualTo<std::string>>(std::move(value), message));
}

PropertyString& PropertyString::MustBeInSet(std::unordered_set<std::string> values, CaseSensitivity sensitivity,
                                            const std::string& message) {
  // Tested before the flag is set, so a refused empty set does not block a later, valid call.
  if (values.empty()) throw UnsatisfiableCriterionException("MustBeInSet", "the set of valid values is empty", RAVIX_HERE);
  if (setRule_) throw DuplicateRegistrationException("set", "MustBeInSet", RAVIX_HERE);
  setRule_ = true;
  if (sensitivity == kInsensitive) {
    return AddValidationCriterion(std::make_unique<ValidationCriterionIsInCaseInsensitiveSet>(
        CaseInsensitiveSet(values.begin(), values.end()), message));
  }
  return AddValidationCriterion(std::make_unique<ValidationCriterionIsInSet<std::string>>(std::move(values), message));
}

PropertyString& PropertyString::MustNotBeInSet(std::unordered_set<std::string> values, CaseSensitivity sensitivity,
                                               const std::string& message) {
  if (exclusionRule_) throw DuplicateRegistrationException("set", "MustNotBeInSet", RAVIX_HERE);
  exclusionRule_ = true;
  if (values.empty()) return *this;
  if (sensitivity == kInsensitive) {
    return AddValidationCriterion(std::make_unique<ValidationCriterionIsNotInCaseInsensitiveSet>(
        CaseInsensitiveSet(values.begin(), values.end()), message));
  }
  return AddValidationCriterion(std::make_unique<ValidationCriterionIsNotInSet<std::string>>(std::move(values), message));
}

// Written as an exclusion of the empty string, so it takes the one exclusion rule a property may
// have. To bar further values too, call MustNotBeInSet once with the empty string among them;
// combining both methods throws a duplicate error that names MustNotBeInSet.
PropertyString& PropertyString::MustNotBeEmpty(const std::string& message) {
  return MustNotBeInSet({std::string()}, kSensitive, message);
}

// Shared by MustMatch and MustContain, with ruleSet referring to the caller's own flag, so a
// property can have one rule of each kind. The flag is set only after the criterion has been
// added; a pattern that is empty or fails to compile leaves the property unchanged, and the caller
// may try again with another.
template <typename Criterion>
PropertyString& PropertyString::AddRegexRule(const char* method, bool& ruleSet, std::string pattern,
                                             const std::string& message) {
  if (pattern.empty()) throw UnsatisfiableCriterionException(method, "the regular expression is empty", RAVIX_HERE);
  if (ruleSet) throw DuplicateRegistrationException("regex", method, RAVIX_HERE);
  std::unique_ptr<ValidationCriterion> criterion;
  try {
    criterion = std::make_unique<Criterion>(std::move(pattern), message);
  } catch (const std::regex_error&) {
    // The regex_error stays attached as the nested exception, so a handler can still reach the
    // reason with std::rethrow_if_nested.
    std::throw_with_nested(UnsatisfiableCriterionException(method, "the regular expression is invalid", RAVIX_HERE));
  }
  AddValidationCriterion(std::move(criterion));
  ruleSet = true;
  return *this;
}

PropertyString& PropertyString::MustMatch(std::string pattern, const std::string& message) {
  return AddRegexRule<ValidationCriterionMatchesRegex>("MustMatch", matchRule_, std::move(pattern), message);
}

PropertyString& PropertyString::MustContain(std::string pattern, const std::string& message) {
  return AddRegexRule<ValidationCriterionContainsRegex>("MustContain", containRule_, std::move(pattern), message);
}

// One case rule per property: a second one of the same case is a duplicate,
// one of the other case can never be met together with the first.
PropertyString& PropertyString::AddCaseRule(bool upper, const std::string& message) {
  const char* const method = upper ? "MustBeInUpperCase" : "MustBeInLowerCase";
  const char* const other = upper ? "MustBeInLowerCase" : "MustBeInUpperCase";
  bool& ruleSet = upper ? upperCaseRule_ : lowerCaseRule_;
  if (ruleSet) throw DuplicateRegistrationException(upper ? "upper-case" : "lower-case", method, RAVIX_HERE);
  if (upper ? lowerCaseRule_ : upperCaseRule_) {
    throw UnsatisfiableCriterionException(
        method, std::string("it conflicts with ") + other + " criterion that has been already set", RAVIX_HERE);
  }
  if (upper) {
    AddValidationCriterion(std::make_unique<ValidationCriterionIsInUpperCase>(message));
  } else {
    AddValidationCriterion(std::make_unique<ValidationCriterionIsInLowerCase>(message));
  }
  ruleSet = true;
  return *this;
}

PropertyString& PropertyString::MustBeInUpperCase(const std::string& message) { return AddCaseRule(true, message); }

PropertyString& PropertyString::MustBeInLowerCase(const std::string& message) { return AddCaseRule(false, message); }

// Changes only the ASCII letters of the other case; every other byte, UTF-8
// sequences included, stays as it is.
PropertyString& PropertyString::SetCaseCoercion(bool upper) {
  // One coercion per property, in either direction: upper after lower is refused just like upper
  // twice.
  if (coercion_) {
    throw DuplicateRegistrationException(upper ? "CoerceToUpperCase" : "CoerceToLowerCase", "PropertyString",
                                         RAVIX_HERE);
  }
  // The lambda outlives this call, so it captures upper by value. It works on its own copy of the
  // text and returns new data; going to upper case, b becomes B as 98 - 97 + 65 = 66.
  SetCoercion([upper](const ConfigData& data) {
    std::string text = data.AsA<std::string>();
    for (char& c : text) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ConfigData(std::move(text), -1, -1);
  });
  coercion_ = true;
  return *this;
}

PropertyString& PropertyString::CoerceToUpperCase() { return SetCaseCoercion(true); }

PropertyString& PropertyString::CoerceToLowerCase() { return SetCaseCoercion(false); }

// ---- PropertyArray ----

PropertyArray::PropertyArray(std::string key) : PropertyBase(std::move(key)) {
  AddValidationCriterion(std::make_unique<ValidationCriterionIsType>(ConfigData::kArray));
}

PropertyArray::PropertyArray(const PropertyArray& other) : PropertyBase(other) {
  if (other.upperBound_) upperBound_ = std::make_unique<int>(*other.upperBound_);
  if (other.lowerBound_) lowerBound_ = std::make_unique<int>(*other.lowerBound_);
}

PropertyArray::~PropertyArray() = default;

// Zero passes, so MustHaveAtMost(0) can be used to demand an empty array.
static void CheckCount(int count) {
  if (count < 0) throw InvalidParameterException("value", "Cannot have fewer than 0 elements in array", RAVIX_HERE);
}

// The count is checked against the recorded upper bound before anything is added; a count equal to
// it is accepted, so at most 3 and at least 3 can stand together.
PropertyArray& PropertyArray::MustHaveAtLeast(int count, const std::string& message) {
  CheckCount(count);
  if (upperBound_ && *upperBound_ < count) {
    throw UnsatisfiableCriterionException("MustHaveAtLeast",
                                          "new lower-bound value " + Num(count) +
                                              " is greater than previously registered upper bound value of " +
                                              Num(*upperBound_),
                                          RAVIX_HERE);
  }
  AddValidationCriterion(std::make_unique<ValidationCriterionArrayHasAtLeast>(count, message));
  lowerBound_ = std::make_unique<int>(count);
  return *this;
}

PropertyArray& PropertyArray::MustHaveAtMost(int count, const std::string& message) {
  CheckCount(count);
  if (lowerBound_ && *lowerBound_ > count) {
    throw UnsatisfiableCriterionException("MustHaveAtMost",
                                          "new upper-bound value " + Num(count) +
                                              " is less than previously registered lower bound value of " +
                                              Num(*lowerBound_),
                                          RAVIX_HERE);
  }
  AddValidationCriterion(std::make_unique<ValidationCriterionArrayHasAtMost>(count, message));
  upperBound_ = std::make_unique<int>(count);
  return *this;
}

// Expressed as a pair of at-most and at-least criteria with the same count. Both bounds take that
// count, so after MustHaveExactly(3) a later MustHaveAtLeast(4) throws, while MustHaveAtLeast(3)
// is accepted.
PropertyArray& PropertyArray::MustHaveExactly(int count, const std::string& message) {
  CheckCount(count);
  if (upperBound_ && *upperBound_ < count) {
    throw UnsatisfiableCriterionException("MustHaveExactly",
                                          "new exact value " + Num(count) +
                                              " is greater than previously registered upper bound value of " +
                                              Num(*upperBound_),
                                          RAVIX_HERE);
  }
  if (lowerBound_ && *lowerBound_ > count) {
    throw UnsatisfiableCriterionException("MustHaveExactly",
                                          "new exact value " + Num(count) +
                                              " is less than previously registered lower bound value of " +
                                              Num(*lowerBound_),
                                          RAVIX_HERE);
  }
  AddValidationCriterion(std::make_unique<ValidationCriterionArrayHasAtMost>(count, message));
  AddValidationCriterion(std::make_unique<ValidationCriterionArrayHasAtLeast>(count, message));
  upperBound_ = std::make_unique<int>(count);
  lowerBound_ = std::make_unique<int>(count);
  return *this;
}

PropertyArray& PropertyArray::MustBeUniqueValues(const std::string& message) {
  return AddValidationCriterion(std::make_unique<ValidationCriterionArrayHasAllUnique>(message));
}

PropertyArray& PropertyArray::MustBeObjectsWithUniqueFieldValue(std::string fieldName, const std::string& message) {
  if (fieldName.empty()) {
    throw UnsatisfiableCriterionException("MustBeObjectsWithUniqueFieldValue", "field names cannot be empty",
                                          RAVIX_HERE);
  }
  return AddValidationCriterion(
      std::make_unique<ValidationCriterionArrayHasFieldWithAllUniqueValues>(std::move(fieldName), message));
}

// ---- PropertyObject ----

PropertyObject::PropertyObject(std::string key) : PropertyBase(std::move(key)) {
  AddValidationCriterion(std::make_unique<ValidationCriterionIsType>(ConfigData::kObject));
}

// Only an empty name is refused here; whether a schema knows an object of that name is not tested
// at this point. namedType_ keeps the name beside the criterion and holds the latest one if the
// method is called again.
PropertyObject& PropertyObject::MustBeOfNamedType(const std::string& typeName, const std::string& message) {
  if (typeName.empty()) {
    throw UnsatisfiableCriterionException("MustBeOfNamedType", "type names cannot be empty", RAVIX_HERE);
  }
  AddValidationCriterion(std::make_unique<ValidationCriterionIsObjectOfNamedType>(typeName, message));
  namedType_ = typeName;
  return *this;
}

// ---- PropertyIgnored ----

PropertyIgnored::PropertyIgnored(std::string key) : PropertyBase(std::move(key)) {
  // Adds no type criterion, unlike the other constructors. The default-constructed data is run
  // through the property's validation before it becomes the override, and the constructor throws
  // if it fails.
  ValidationResult result = DataValidForProperty(ConfigData());
  if (!result.Passed()) {
    throw InvalidValueException(GetKey(), "set the override value", "override",
                                result.HasMessage() ? result.GetMessage() : "All validation criteria pass", RAVIX_HERE);
  }
  SetOverrideInternal(ConfigData());
  // Added after the override is in place; it admits only data of type kInvalid, so values of any
  // other type fail it.
  AddCustomValidationCriterion("tombstone_only",
                               [](const ConfigData& data) { return data.GetType() == ConfigData::kInvalid; });
}

// Explicit instantiations place the code of PropertyOverrideAs for these value types in this
// object file, where other translation units can link to it.
template class PropertyOverrideAs<std::vector<ConfigData>>;
template class PropertyOverrideAs<bool>;
template class PropertyOverrideAs<double>;
template class PropertyOverrideAs<long long>;
template class PropertyOverrideAs<ConfigObject>;
template class PropertyOverrideAs<std::string>;

}  // namespace config
}  // namespace ravix
