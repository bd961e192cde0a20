/*
 * Implements criteria that judge one configuration value each: string membership, letter case and
 * regular expressions, array size and uniqueness, and the type name of an object. Parameters are
 * fixed at construction, where some constructors reject ones that could never be met, and
 * IsSatisfiedBy then tests the type of the value before reading it. A value of the wrong type
 * normally just fails, but the uniqueness checks throw ValidationException for input they cannot
 * compare.
 */
#include "ravixconf/ValidationCriterion.h"

#include <unordered_set>

namespace ravix {
namespace config {

ValidationCriterionIsInCaseInsensitiveSet::ValidationCriterionIsInCaseInsensitiveSet(CaseInsensitiveSet values,
                                                                                     const std::string& description)
    : CriterionImpl(description), values_(std::move(values)) {
  // Tests the member, because the parameter has already been moved from.
  if (values_.empty()) {
    throw UnsatisfiableCriterionException("IsInCaseInsensitiveSet", "the set of valid values is empty", RAVIX_HERE);
  }
}
bool ValidationCriterionIsInCaseInsensitiveSet::IsSatisfiedBy(const ConfigData& data) const {
  return data.GetType() == ConfigData::kString && values_.count(data.AsA<std::string>()) != 0;
}
std::string ValidationCriterionIsInCaseInsensitiveSet::GetDefaultDescription() const {
  return detail::SetList("should be in case-insensitive set (", values_);
}
bool ValidationCriterionIsInCaseInsensitiveSet::SameFields(const ValidationCriterionIsInCaseInsensitiveSet& other) const {
  return detail::SameSet(values_, other.values_);
}

// An empty set is accepted here, unlike in the opposite criterion: it excludes nothing, so every
// string passes.
ValidationCriterionIsNotInCaseInsensitiveSet::ValidationCriterionIsNotInCaseInsensitiveSet(
    CaseInsensitiveSet values, const std::string& description)
    : CriterionImpl(description), values_(std::move(values)) {}
// Not the plain negation of the set membership criterion: a value that is not a string, such as
// the number 5, fails both.
bool ValidationCriterionIsNotInCaseInsensitiveSet::IsSatisfiedBy(const ConfigData& data) const {
  return data.GetType() == ConfigData::kString && values_.count(data.AsA<std::string>()) == 0;
}
std::string ValidationCriterionIsNotInCaseInsensitiveSet::GetDefaultDescription() const {
  return detail::SetList("not in the case-insensitive set (", values_);
}
bool ValidationCriterionIsNotInCaseInsensitiveSet::SameFields(
    const ValidationCriterionIsNotInCaseInsensitiveSet& other) const {
  return detail::SameSet(values_, other.values_);
}

// Rejects only the ASCII letters A to Z. Digits, punctuation, bytes of non-ASCII characters and
// the empty string all pass, so "abc-1" is accepted and "aBc" fails at the B.
bool ValidationCriterionIsInLowerCase::IsSatisfiedBy(const ConfigData& data) const {
  if (data.GetType() != ConfigData::kString) return false;
  for (char c : data.AsA<std::string>()) {
    if (c >= 'A' && c <= 'Z') return false;
  }
  return true;
}

// Mirror of the lower case test, with the same ASCII limits; a string without letters, such as
// "123", satisfies both.
bool ValidationCriterionIsInUpperCase::IsSatisfiedBy(const ConfigData& data) const {
  if (data.GetType() != ConfigData::kString) return false;
  for (char c : data.AsA<std::string>()) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return true;
}

// regex_ has to be declared before pattern_ in the class, since members are initialized in
// declaration order and pattern is moved from for the second. A malformed pattern throws from this
// constructor rather than during validation.
ValidationCriterionMatchesRegex::ValidationCriterionMatchesRegex(std::string pattern, const std::string& description)
    : CriterionImpl(description), regex_(pattern, detail::kLinearRegexSyntax), pattern_(std::move(pattern)) {}
// The whole string must match: the pattern "b+" accepts "bb" but not "abb".
bool ValidationCriterionMatchesRegex::IsSatisfiedBy(const ConfigData& data) const {
  return data.GetType() == ConfigData::kString && std::regex_match(data.AsA<std::string>(), regex_);
}

// Depends on the same member order as the matching criterion above, with regex_ built before
// pattern is moved.
ValidationCriterionContainsRegex::ValidationCriterionContainsRegex(std::string pattern, const std::string& description)
    : CriterionImpl(description), regex_(pattern, detail::kLinearRegexSyntax), pattern_(std::move(pattern)) {}
// A match anywhere is enough, so the pattern "b+" accepts "abb" here.
bool ValidationCriterionContainsRegex::IsSatisfiedBy(const ConfigData& data) const {
  return data.GetType() == ConfigData::kString && std::regex_search(data.AsA<std::string>(), regex_);
}

// The bound is inclusive: with n_ at 2, an array of two elements passes and one of a single
// element fails.
bool ValidationCriterionArrayHasAtLeast::IsSatisfiedBy(const ConfigData& data) const {
  return data.GetType() == ConfigData::kArray && data.AsA<ConfigArray>().size() >= static_cast<unsigned>(n_);
}

// Also inclusive, and an empty array passes for an n_ of 0.
bool ValidationCriterionArrayHasAtMost::IsSatisfiedBy(const ConfigData& data) const {
  return data.GetType() == ConfigData::kArray && data.AsA<ConfigArray>().size() <= static_cast<unsigned>(n_);
}

namespace {
std::string TypeText(ConfigData::Type type) {
  std::ostringstream os;
  os << type;
  return os.str();
}

// Duplicates collapse in the set, so a smaller set reveals them: 3, 5, 3 leaves two entries for
// three elements and gives false. Every element is read, even after a repeat.
template <typename T, typename Read>
bool AllUnique(const ConfigArray& elements, Read read) {
  std::unordered_set<T> seen;
  for (const ConfigData& element : elements) seen.insert(read(element));
  return seen.size() == elements.size();
}
}  // namespace

bool ValidationCriterionArrayHasAllUnique::IsSatisfiedBy(const ConfigData& data) const {
  // A value that is not an array is an error here, not a plain failure as in the size criteria.
  if (data.GetType() != ConfigData::kArray) {
    throw ValidationException(
        "Cannot validate that all elements of array are unique because ConfigData provided is not of ConfigArray "
        "type.");
  }
  const ConfigArray& elements = data.AsA<ConfigArray>();
  // Fewer than two elements cannot repeat, so this passes before the element type is examined,
  // even for a type that would otherwise throw.
  if (elements.size() < 2) return true;
  // The first element decides how all the others are read. For bool, an array of three or more can
  // never pass, as only two distinct values exist.
  switch (elements.front().GetType()) {
    case ConfigData::kBool:
      return AllUnique<bool>(elements, [](const ConfigData& e) { return e.AsA<bool>(); });
    case ConfigData::kInt:
      return AllUnique<long long>(elements, [](const ConfigData& e) { return e.AsA<long long>(); });
    case ConfigData::kString:
      return AllUnique<std::string>(elements, [](const ConfigData& e) { return e.AsA<std::string>(); });
    default:
      throw ValidationException("Cannot validate that all elements of array are unique because type '" +
                                TypeText(elements.front().GetType()) + "' is not supported. ");
  }
}

ValidationCriterionArrayHasFieldWithAllUniqueValues::ValidationCriterionArrayHasFieldWithAllUniqueValues(
    std::string field, const std::string& description)
    : CriterionImpl(description), field_(std::move(field)) {
  if (field_.empty()) {
    throw UnsatisfiableCriterionException("ObjectHasFieldWithAllUniqueValues", "field name cannot be empty", RAVIX_HERE);
  }
}

bool ValidationCriterionArrayHasFieldWithAllUniqueValues::IsSatisfiedBy(const ConfigData& data) const {
  // Returns false for anything but an array, where the whole-element uniqueness check throws.
  if (data.GetType() != ConfigData::kArray) return false;
  const ConfigArray& elements = data.AsA<ConfigArray>();
  if (elements.size() < 2) return true;
  // Only the first element is checked for being an object with the field, and its field type
  // selects the comparison for the rest.
  const ConfigData& first = elements.front();
  if (first.GetType() != ConfigData::kObject) {
    throw ValidationException("expected array of ConfigObjects with field '" + field_ + "'");
  }
  if (!first.AsA<ConfigObject>().Contains(field_)) {
    throw ValidationException("array of ConfigObjects expected to have a field '" + field_ + "'");
  }
  switch (first[field_].GetType()) {
    case ConfigData::kBool:
      // Two distinct values exist, so three or more elements must repeat one; exactly two pass
      // when they differ.
      return elements.size() == 2 && elements[0][field_].AsA<bool>() != elements[1][field_].AsA<bool>();
    case ConfigData::kInt: {
      std::unordered_set<long long> seen;
      for (const ConfigData& element : elements) {
        // insert reports false in second when the value is already present, so the scan stops at
        // the first repeat: 1, 2, 1 fails on the third element.
        if (!seen.insert(element[field_].AsA<long long>()).second) return false;
      }
      return true;
    }
    case ConfigData::kString: {
      std::unordered_set<std::string> seen;
      for (const ConfigData& element : elements) {
        if (!seen.insert(element[field_].AsA<std::string>()).second) return false;
      }
      return true;
    }
    default:
      throw ValidationException("Cannot validate that all elements of array are unique because type '" +
                                TypeText(first[field_].GetType()) + "' is not supported. ");
  }
}

ValidationCriterionIsObjectOfNamedType::ValidationCriterionIsObjectOfNamedType(std::string typeName,
                                                                               const std::string& description)
    : CriterionImpl(description), typeName_(std::move(typeName)) {
  if (typeName_.empty()) {
    throw UnsatisfiableCriterionException("IsObjectOfNamedType", "type name cannot be empty", RAVIX_HERE);
  }
}

// An object without a type name is accepted as well; only a different, non-empty name fails. The
// comparison is exact, including letter case.
bool ValidationCriterionIsObjectOfNamedType::IsSatisfiedBy(const ConfigData& data) const {
  if (data.GetType() != ConfigData::kObject) return false;
  const std::string& name = data.AsA<ConfigObject>().GetTypeName();
  return name.empty() || name == typeName_;
}

}  // namespace config
}  // namespace ravix
