// Rules that one configuration value must satisfy.
#pragma once

#include "ravixconf_export.h"

#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_set>

#include "ravixconf/ConfigData.h"
#include "ravixconf/ConfigExceptions.h"
#include "ravixconf/FilePath.h"

namespace ravix {
namespace config {
namespace detail {
// Patterns of keys and values are matched by the library's breadth-first
// matcher, whose stack does not grow with the text (the default one
// recurses per character, and a long key or value overflows the stack).
// It refuses back-references.
constexpr std::regex::flag_type kLinearRegexSyntax = std::regex::ECMAScript | std::regex_constants::__polynomial;
}  // namespace detail

// Carries the outcome of validation and, below it, the rules that produce one. A criterion answers
// yes or no in IsSatisfiedBy, and PropertyBase turns the first refusal into a result holding that
// criterion's description. Passing is encoded as the absence of a message, so a result built from
// an empty string is still a failure. The concrete rules get equality and cloning from
// CriterionImpl and supply only their test, their default text and SameFields.
class RAVIXCONF_EXPORT ValidationResult {
 public:
  ValidationResult() = default;
  explicit ValidationResult(std::string message) : message_(std::move(message)) {}
  bool Passed() const { return !message_.has_value(); }
  // True means the value passed, not that a message is present.
  explicit operator bool() const { return Passed(); }
  // Returns a reference into the result, or to a static empty string after a pass. The reference
  // must not outlive the result, and an empty text alone does not prove success; ask Passed() for
  // that.
  const std::string& GetMessage() const {
    static const std::string kNone;
    return message_ ? *message_ : kNone;
  }
  bool HasMessage() const { return message_.has_value(); }

 private:
  std::optional<std::string> message_;
};

// Base of all rules. Copying is meant for Clone; as only move assignment is declared, copy
// assignment is deleted.
class RAVIXCONF_EXPORT ValidationCriterion {
 public:
  explicit ValidationCriterion(const std::string& description) {
    // An empty description is stored as none, so that GetDescription falls back to the default
    // text. A lower bound of 5 given "" then reports "greater than or equal to 5".
    if (!description.empty()) description_ = description;
  }
  ValidationCriterion(const ValidationCriterion&) = default;
  ValidationCriterion(ValidationCriterion&&) = default;
  ValidationCriterion& operator=(ValidationCriterion&&) = default;
  virtual ~ValidationCriterion() = default;

  virtual bool operator==(const ValidationCriterion& other) const = 0;
  virtual std::unique_ptr<ValidationCriterion> Clone() const = 0;
  virtual bool IsSatisfiedBy(const ConfigData& data) const = 0;
  virtual std::string GetDefaultDescription() const = 0;

  bool operator!=(const ValidationCriterion& other) const { return !(*this == other); }
  // The default text is asked for on demand because it is virtual and depends on the derived
  // fields, which do not exist yet while this base is being constructed.
  std::string GetDescription() const { return description_ ? *description_ : GetDefaultDescription(); }
  // Compares the descriptions as given, not the texts shown. A criterion given its own default
  // text explicitly differs from one given none.
  bool CheckEqualMessage(const ValidationCriterion& other) const { return description_ == other.description_; }

 protected:
  // Description given at construction, for the copies made by Clone.
  const std::string& GivenDescription() const {
    static const std::string kNone;
    return description_ ? *description_ : kNone;
  }

 private:
  std::optional<std::string> description_;
};

namespace detail {

template <typename T>
bool ValueEqual(const T& a, const T& b) {
  return a == b;
}
// Doubles are compared with tolerance here, in line with the tolerance that the bound criteria
// apply to values.
template <>
inline bool ValueEqual<double>(const double& a, const double& b) {
  return FloatNearlyEqual(a, b);
}

// Declared without a general body, so using a T that has no specialization fails at link time
// instead of giving a wrong answer.
template <typename T>
bool HoldsA(const ConfigData& data);
template <>
inline bool HoldsA<bool>(const ConfigData& data) {
  return data.GetType() == ConfigData::kBool;
}
// Only kInt qualifies, so a kFloat value of 3.0 does not pass as an integer.
template <>
inline bool HoldsA<long long>(const ConfigData& data) {
  return data.GetType() == ConfigData::kInt;
}
// An integer is acceptable where a double is wanted, so a configured 5 can satisfy a lower bound
// of 4.5.
template <>
inline bool HoldsA<double>(const ConfigData& data) {
  return data.GetType() == ConfigData::kInt || data.GetType() == ConfigData::kFloat;
}
template <>
inline bool HoldsA<std::string>(const ConfigData& data) {
  return data.GetType() == ConfigData::kString;
}

// The description of a bool rule shows a digit: a required false reads "should be '0'".
inline std::string Printed(bool v) { return v ? "1" : "0"; }
inline std::string Printed(long long v) { return std::to_string(v); }
// std::to_string prints six decimals, so a bound of 2.5 appears as 2.500000, and one below a
// millionth can appear as zero.
inline std::string Printed(double v) { return std::to_string(v); }
inline std::string Printed(const std::string& v) { return v; }

// Lists set elements in iteration order, cut short with "..." once the text
// has grown past fifty characters.
template <typename Set>
std::string SetList(const char* prefix, const Set& values) {
  std::string text(prefix);
  bool first = true;
  for (const auto& value : values) {
    if (!first) text += ", ";
    first = false;
    // The length is tested before an element is added, and it includes the prefix and separators,
    // so the element that crosses the limit is still printed whole. With the 18-character prefix
    // "should be in set (" and ten-character elements, the tests see 18, 30, 42 and 54: three
    // elements appear, then "...".
    if (text.size() <= 50) {
      text += Printed(value);
    } else {
      text += "...";
      break;
    }
  }
  return text + ")";
}

template <typename Set>
bool SameSet(const Set& a, const Set& b) {
  // Sets hold no duplicates, so equal sizes plus every element of one being found in the other
  // proves equality. The lookup uses the set's own hash and comparer, so a set type with a looser
  // comparer is judged by its own rule.
  if (a.size() != b.size()) return false;
  for (const auto& value : a) {
    if (b.find(value) == b.end()) return false;
  }
  return true;
}

}  // namespace detail

// Boilerplate shared by the concrete criteria: exact-class equality and cloning.
template <typename Self>
class CriterionImpl : public ValidationCriterion {
 public:
  using ValidationCriterion::ValidationCriterion;
  // The cast alone would also accept a class derived from Self, so the typeid test demands the
  // exact class. Descriptions count too: two equal bounds with different given messages are not
  // equal.
  bool operator==(const ValidationCriterion& other) const override {
    const Self* that = dynamic_cast<const Self*>(&other);
    if (that == nullptr || typeid(other) != typeid(Self)) return false;
    return static_cast<const Self*>(this)->SameFields(*that) && CheckEqualMessage(other);
  }
  // Copies as Self, so a class derived further from a concrete criterion must override this or
  // lose its own part.
  std::unique_ptr<ValidationCriterion> Clone() const override {
    return std::make_unique<Self>(*static_cast<const Self*>(this));
  }
};

template <typename T>
class ValidationCriterionIsEqualTo : public CriterionImpl<ValidationCriterionIsEqualTo<T>> {
 public:
  ValidationCriterionIsEqualTo(T expected, const std::string& description)
      : CriterionImpl<ValidationCriterionIsEqualTo<T>>(description), expected_(std::move(expected)) {}
  bool IsSatisfiedBy(const ConfigData& data) const override {
    // The type test comes first and short-circuits, so AsA is asked only for a type the data
    // holds. The comparison is exact, without the tolerance of the bound criteria.
    return detail::HoldsA<T>(data) && data.AsA<T>() == expected_;
  }
  std::string GetDefaultDescription() const override { return "should be '" + detail::Printed(expected_) + "'"; }
  bool SameFields(const ValidationCriterionIsEqualTo& other) const { return expected_ == other.expected_; }

 private:
  T expected_;
};

// Inclusive lower bound. With T as long long and a bound of 3, the value 3 passes, 2 fails, and a
// string fails on its type.
template <typename T>
class ValidationCriterionIsGreaterThanOrEqual : public CriterionImpl<ValidationCriterionIsGreaterThanOrEqual<T>> {
 public:
  ValidationCriterionIsGreaterThanOrEqual(T bound, const std::string& description)
      : CriterionImpl<ValidationCriterionIsGreaterThanOrEqual<T>>(description), bound_(bound) {}
  bool IsSatisfiedBy(const ConfigData& data) const override {
    if (!detail::HoldsA<T>(data)) return false;
    // Binding to a const reference works whether AsA returns a reference or a temporary, whose
    // life it extends.
    const T& v = data.AsA<T>();
    // For doubles, a value just under the bound still passes when FloatNearlyEqual treats the two
    // as the same. Integers skip this branch at compile time and are compared exactly.
    if constexpr (std::is_same<T, double>::value) return v > bound_ || FloatNearlyEqual(v, bound_);
    return v >= bound_;
  }
  std::string GetDefaultDescription() const override { return "greater than or equal to " + detail::Printed(bound_); }
  bool SameFields(const ValidationCriterionIsGreaterThanOrEqual& other) const {
    return detail::ValueEqual(bound_, other.bound_);
  }
  T GetBound() const { return bound_; }

 private:
  T bound_;
};

// Mirror of the lower bound, with the same type test. The tolerance works in the other direction
// here: a double just above the bound can still pass.
template <typename T>
class ValidationCriterionIsLessThanOrEqual : public CriterionImpl<ValidationCriterionIsLessThanOrEqual<T>> {
 public:
  ValidationCriterionIsLessThanOrEqual(T bound, const std::string& description)
      : CriterionImpl<ValidationCriterionIsLessThanOrEqual<T>>(description), bound_(bound) {}
  bool IsSatisfiedBy(const ConfigData& data) const override {
    if (!detail::HoldsA<T>(data)) return false;
    const T& v = data.AsA<T>();
    if constexpr (std::is_same<T, double>::value) return v < bound_ || FloatNearlyEqual(v, bound_);
    return v <= bound_;
  }
  std::string GetDefaultDescription() const override { return "less than or equal to " + detail::Printed(bound_); }
  bool SameFields(const ValidationCriterionIsLessThanOrEqual& other) const {
    return detail::ValueEqual(bound_, other.bound_);
  }
  T GetBound() const { return bound_; }

 private:
  T bound_;
};

template <typename T>
class ValidationCriterionIsInSet : public CriterionImpl<ValidationCriterionIsInSet<T>> {
 public:
  // The emptiness test reads values_ and not the parameter, which has already been moved from.
  // Throwing here means a rule that nothing could satisfy never comes into being.
  ValidationCriterionIsInSet(std::unordered_set<T> values, const std::string& description)
      : CriterionImpl<ValidationCriterionIsInSet<T>>(description), values_(std::move(values)) {
    // No value can be in an empty set.
    if (values_.empty()) {
      throw UnsatisfiableCriterionException("MustBeInSet", "the set of valid values is empty", RAVIX_HERE);
    }
  }
  bool IsSatisfiedBy(const ConfigData& data) const override {
    return detail::HoldsA<T>(data) && values_.count(data.AsA<T>()) != 0;
  }
  std::string GetDefaultDescription() const override { return detail::SetList("should be in set (", values_); }
  bool SameFields(const ValidationCriterionIsInSet& other) const { return detail::SameSet(values_, other.values_); }

 private:
  std::unordered_set<T> values_;
};

// The type still matters: with T as long long and the set {5}, the string "5" is refused although
// it is not in the set. An empty set is allowed and accepts any value of the right type.
template <typename T>
class ValidationCriterionIsNotInSet : public CriterionImpl<ValidationCriterionIsNotInSet<T>> {
 public:
  ValidationCriterionIsNotInSet(std::unordered_set<T> values, const std::string& description)
      : CriterionImpl<ValidationCriterionIsNotInSet<T>>(description), values_(std::move(values)) {}
  bool IsSatisfiedBy(const ConfigData& data) const override {
    return detail::HoldsA<T>(data) && values_.count(data.AsA<T>()) == 0;
  }
  std::string GetDefaultDescription() const override { return detail::SetList("not in the set (", values_); }
  bool SameFields(const ValidationCriterionIsNotInSet& other) const { return detail::SameSet(values_, other.values_); }

 private:
  std::unordered_set<T> values_;
};

using CaseInsensitiveSet =
    std::unordered_set<std::string, stdutil::CaseInsensitiveHash, stdutil::CaseInsensitiveCompare>;

// A separate class from the case-sensitive set rule, so the two have different type keys in
// PropertyBase and do not count as duplicates of each other.
class RAVIXCONF_EXPORT ValidationCriterionIsInCaseInsensitiveSet
    : public CriterionImpl<ValidationCriterionIsInCaseInsensitiveSet> {
 public:
  ValidationCriterionIsInCaseInsensitiveSet(CaseInsensitiveSet values, const std::string& description);
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override;
  bool SameFields(const ValidationCriterionIsInCaseInsensitiveSet& other) const;

 private:
  // Entries that the comparer treats as equal collapse into one, and the spelling inserted first
  // is the one kept.
  CaseInsensitiveSet values_;
};

// Counterpart that excludes values. SameFields is its own here as well, since equality has to
// follow the set's contents.
class RAVIXCONF_EXPORT ValidationCriterionIsNotInCaseInsensitiveSet
    : public CriterionImpl<ValidationCriterionIsNotInCaseInsensitiveSet> {
 public:
  ValidationCriterionIsNotInCaseInsensitiveSet(CaseInsensitiveSet values, const std::string& description);
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override;
  bool SameFields(const ValidationCriterionIsNotInCaseInsensitiveSet& other) const;

 private:
  CaseInsensitiveSet values_;
};

// Has no fields, so two instances are equal whenever their given descriptions match.
class RAVIXCONF_EXPORT ValidationCriterionIsInLowerCase : public CriterionImpl<ValidationCriterionIsInLowerCase> {
 public:
  explicit ValidationCriterionIsInLowerCase(const std::string& description) : CriterionImpl(description) {}
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override { return "should be in lower case"; }
  bool SameFields(const ValidationCriterionIsInLowerCase&) const { return true; }
};

class RAVIXCONF_EXPORT ValidationCriterionIsInUpperCase : public CriterionImpl<ValidationCriterionIsInUpperCase> {
 public:
  explicit ValidationCriterionIsInUpperCase(const std::string& description) : CriterionImpl(description) {}
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override { return "should be in UPPER case"; }
  bool SameFields(const ValidationCriterionIsInUpperCase&) const { return true; }
};

class RAVIXCONF_EXPORT ValidationCriterionMatchesRegex : public CriterionImpl<ValidationCriterionMatchesRegex> {
 public:
  ValidationCriterionMatchesRegex(std::string pattern, const std::string& description);
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override { return "match '" + pattern_ + "'"; }
  bool SameFields(const ValidationCriterionMatchesRegex& other) const { return pattern_ == other.pattern_; }

 private:
  // Declared before pattern_ and so initialized first. The constructor has to build it from the
  // argument before that argument is moved into pattern_.
  std::regex regex_;
  // Kept because std::regex offers neither its source text nor a comparison. Equality is therefore
  // textual, and two patterns that match the same strings but are spelled differently count as
  // different.
  std::string pattern_;
};

class RAVIXCONF_EXPORT ValidationCriterionContainsRegex : public CriterionImpl<ValidationCriterionContainsRegex> {
 public:
  ValidationCriterionContainsRegex(std::string pattern, const std::string& description);
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override { return "contain '" + pattern_ + "'"; }
  bool SameFields(const ValidationCriterionContainsRegex& other) const { return pattern_ == other.pattern_; }

 private:
  // Initialized ahead of pattern_, with the same demand on the constructor as in the match rule.
  std::regex regex_;
  std::string pattern_;
};

// The count is part of equality, so a minimum of 1 and a minimum of 2 are different rules, yet
// they share one class and cannot both be registered on a property.
class RAVIXCONF_EXPORT ValidationCriterionArrayHasAtLeast : public CriterionImpl<ValidationCriterionArrayHasAtLeast> {
 public:
  ValidationCriterionArrayHasAtLeast(int n, const std::string& description) : CriterionImpl(description), n_(n) {}
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override {
    return "an array with at least " + std::to_string(n_) + " elements";
  }
  bool SameFields(const ValidationCriterionArrayHasAtLeast& other) const { return n_ == other.n_; }

 private:
  int n_;
};

// A class of its own, so an array can carry a minimum and a maximum at the same time.
class RAVIXCONF_EXPORT ValidationCriterionArrayHasAtMost : public CriterionImpl<ValidationCriterionArrayHasAtMost> {
 public:
  ValidationCriterionArrayHasAtMost(int n, const std::string& description) : CriterionImpl(description), n_(n) {}
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override {
    return "an array with at most " + std::to_string(n_) + " elements";
  }
  bool SameFields(const ValidationCriterionArrayHasAtMost& other) const { return n_ == other.n_; }

 private:
  int n_;
};

// Carries no parameters; equality rests on the class and the given description.
class RAVIXCONF_EXPORT ValidationCriterionArrayHasAllUnique
    : public CriterionImpl<ValidationCriterionArrayHasAllUnique> {
 public:
  explicit ValidationCriterionArrayHasAllUnique(const std::string& description) : CriterionImpl(description) {}
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override { return "an array with all unique elements"; }
  bool SameFields(const ValidationCriterionArrayHasAllUnique&) const { return true; }
};

class RAVIXCONF_EXPORT ValidationCriterionArrayHasFieldWithAllUniqueValues
    : public CriterionImpl<ValidationCriterionArrayHasFieldWithAllUniqueValues> {
 public:
  ValidationCriterionArrayHasFieldWithAllUniqueValues(std::string field, const std::string& description);
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override {
    return "an array of object with unique values in field " + field_;
  }
  // Uniqueness over "id" and over "name" are different rules, but they share one class, so a
  // property can register only one of them.
  bool SameFields(const ValidationCriterionArrayHasFieldWithAllUniqueValues& other) const {
    return field_ == other.field_;
  }

 private:
  std::string field_;
};

class RAVIXCONF_EXPORT ValidationCriterionIsObjectOfNamedType
    : public CriterionImpl<ValidationCriterionIsObjectOfNamedType> {
 public:
  ValidationCriterionIsObjectOfNamedType(std::string typeName, const std::string& description);
  bool IsSatisfiedBy(const ConfigData& data) const override;
  std::string GetDefaultDescription() const override { return "an Object of type '" + typeName_ + "'"; }
  // Type names are compared as exact strings, including case.
  bool SameFields(const ValidationCriterionIsObjectOfNamedType& other) const { return typeName_ == other.typeName_; }

 private:
  std::string typeName_;
};

// Takes no description, so its message is the default text built from the type name.
class RAVIXCONF_EXPORT ValidationCriterionIsType : public CriterionImpl<ValidationCriterionIsType> {
 public:
  explicit ValidationCriterionIsType(ConfigData::Type type) : CriterionImpl(std::string()), type_(type) {}
  // Replaces the shared equality and leaves the description out, which changes nothing because
  // none can be given.
  bool operator==(const ValidationCriterion& other) const override {
    const auto* that = dynamic_cast<const ValidationCriterionIsType*>(&other);
    return that != nullptr && typeid(other) == typeid(ValidationCriterionIsType) && that->type_ == type_;
  }
  bool IsSatisfiedBy(const ConfigData& data) const override {
    // Two cases pass besides an exact match: an integer where a float is expected, and kInvalid
    // for any type. The second lets a tombstone override through, so this rule can be added to a
    // PropertyOverrideAs without throwing.
    return data.GetType() == type_ || (type_ == ConfigData::kFloat && data.GetType() == ConfigData::kInt) ||
           data.GetType() == ConfigData::kInvalid;
  }
  std::string GetDefaultDescription() const override {
    return std::string("a ") + MismatchedTypeException::TypeName(type_);
  }
  bool SameFields(const ValidationCriterionIsType& other) const { return type_ == other.type_; }

 private:
  ConfigData::Type type_;
};

}  // namespace config
}  // namespace ravix
