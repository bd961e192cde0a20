// The concrete property kinds: scalars, strings, arrays, objects, and the
// kinds that accept a key without taking its value.
#pragma once

#include "ravixconf_export.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "ravixconf/Property.h"

namespace ravix {
namespace config {

// Builds the concrete property kinds on PropertyBase, which holds the key, default, override,
// coercion and criteria for each of them. Every kind passes itself as the Derived parameter, so
// inherited builder calls return the concrete type and can be chained with the kind's own setters.
// MakeDeepCopy hands out a copy through the Property interface and depends on each kind's copy
// constructor. Arrays add a second property that describes their elements, and that property takes
// part in equality. PropertyOverrideAs fixes its override during construction, so criteria added
// afterwards are tested against that override.
class RAVIXCONF_EXPORT PropertyBool : public PropertyBase<bool, PropertyBool> {
 public:
  explicit PropertyBool(std::string key);
  std::unique_ptr<Property> MakeDeepCopy() const override { return std::make_unique<PropertyBool>(*this); }
  PropertyBool& MustBe(bool value, const std::string& message = std::string());
};

class RAVIXCONF_EXPORT PropertyFloat : public PropertyBase<double, PropertyFloat> {
 public:
  explicit PropertyFloat(std::string key);
  // Written by hand because the bounds are held by unique_ptr, which cannot be copied. The
  // defaulted move constructor simply hands the pointers over.
  PropertyFloat(const PropertyFloat& other);
  PropertyFloat(PropertyFloat&& other) noexcept = default;
  std::unique_ptr<Property> MakeDeepCopy() const override { return std::make_unique<PropertyFloat>(*this); }

  PropertyFloat& MustBeGreaterThan(double value, const std::string& message = std::string());
  PropertyFloat& MustBeGreaterThanOrEqual(double value, const std::string& message = std::string());
  PropertyFloat& MustBeLessThan(double value, const std::string& message = std::string());
  PropertyFloat& MustBeLessThanOrEqual(double value, const std::string& message = std::string());
  PropertyFloat& MustBeBetween(double lower, double upper, const std::string& message = std::string());
  PropertyFloat& MustBeInRange(double lower, double upper, const std::string& message = std::string());

 private:
  void CheckLower(const char* name, bool strict, double x) const;
  void CheckUpper(const char* name, bool strict, double x) const;

  // Both pointers start null, so an absent bound is distinct from a bound of 0.0.
  std::unique_ptr<double> upperBound_;
  std::unique_ptr<double> lowerBound_;
};

class RAVIXCONF_EXPORT PropertyInt : public PropertyBase<long long, PropertyInt> {
 public:
  explicit PropertyInt(std::string key);
  // As the bounds rule out a defaulted copy, a field added to this class must also be copied in
  // this constructor, or MakeDeepCopy will lose it.
  PropertyInt(const PropertyInt& other);
  PropertyInt(PropertyInt&& other) noexcept = default;
  std::unique_ptr<Property> MakeDeepCopy() const override { return std::make_unique<PropertyInt>(*this); }

  PropertyInt& MustBe(long long value, const std::string& message = std::string());
  PropertyInt& MustBeGreaterThan(long long value, const std::string& message = std::string());
  PropertyInt& MustBeGreaterThanOrEqual(long long value, const std::string& message = std::string());
  PropertyInt& MustBeLessThan(long long value, const std::string& message = std::string());
  PropertyInt& MustBeLessThanOrEqual(long long value, const std::string& message = std::string());
  PropertyInt& MustBeBetween(long long lower, long long upper);
  PropertyInt& MustBeInRange(long long lower, long long upper, const std::string& message = std::string());
  PropertyInt& MustBeInSet(std::unordered_set<long long> values, const std::string& message = std::string());
  PropertyInt& MustNotBeInSet(std::unordered_set<long long> values, const std::string& message = std::string());

 private:
  std::unique_ptr<long long> upperBound_;
  std::unique_ptr<long long> lowerBound_;
  bool inSetRegistered_ = false;
  bool notInSetRegistered_ = false;
};

class RAVIXCONF_EXPORT PropertyString : public PropertyBase<std::string, PropertyString> {
 public:
  // Sensitivity applies to the set rules only and defaults to kSensitive, so "Yes" and "yes" count
  // as different values unless the caller asks otherwise.
  enum CaseSensitivity { kSensitive = 0, kInsensitive = 1 };

  explicit PropertyString(std::string key);
  std::unique_ptr<Property> MakeDeepCopy() const override { return std::make_unique<PropertyString>(*this); }

  PropertyString& MustBe(std::string value, const std::string& message = std::string());
  PropertyString& MustBeInSet(std::unordered_set<std::string> values, CaseSensitivity sensitivity = kSensitive,
                              const std::string& message = std::string());
  PropertyString& MustNotBeInSet(std::unordered_set<std::string> values, CaseSensitivity sensitivity = kSensitive,
                                 const std::string& message = std::string());
  PropertyString& MustNotBeEmpty(const std::string& message = std::string());
  PropertyString& MustMatch(std::string pattern, const std::string& message = std::string());
  PropertyString& MustContain(std::string pattern, const std::string& message = std::string());
  PropertyString& MustBeInUpperCase(const std::string& message = std::string());
  PropertyString& MustBeInLowerCase(const std::string& message = std::string());
  PropertyString& CoerceToUpperCase();
  PropertyString& CoerceToLowerCase();

 private:
  // The flag arrives by reference, so one body can serve rules that each keep a separate flag.
  // Criterion selects the class of criterion.
  template <typename Criterion>
  PropertyString& AddRegexRule(const char* method, bool& ruleSet, std::string pattern, const std::string& message);
  PropertyString& AddCaseRule(bool upper, const std::string& message);
  PropertyString& SetCaseCoercion(bool upper);

  // These flags are plain members and the class declares no copy constructor, so the implicit copy
  // carries them along with the cloned criteria.
  bool setRule_ = false;
  bool exclusionRule_ = false;
  bool matchRule_ = false;
  bool upperCaseRule_ = false;
  bool lowerCaseRule_ = false;
  bool containRule_ = false;
  bool coercion_ = false;
};

class RAVIXCONF_EXPORT PropertyArray : public PropertyBase<std::vector<ConfigData>, PropertyArray> {
 public:
  explicit PropertyArray(std::string key);
  // The user-declared copy constructor and destructor suppress the implicit move constructor, so
  // moving an array copies it, including its bounds and criteria.
  PropertyArray(const PropertyArray& other);
  ~PropertyArray() override;

  // Virtual so that TypedPropertyArray can override it with a covariant return type. A chain begun
  // on a typed array then stays typed, and GetProperty still yields the element's concrete type at
  // the end.
  virtual PropertyArray& MustHaveAtLeast(int count, const std::string& message = std::string());
  virtual PropertyArray& MustHaveAtMost(int count, const std::string& message = std::string());
  virtual PropertyArray& MustHaveExactly(int count, const std::string& message = std::string());
  virtual PropertyArray& MustBeUniqueValues(const std::string& message = std::string());
  virtual PropertyArray& MustBeObjectsWithUniqueFieldValue(std::string fieldName,
                                                           const std::string& message = std::string());
  virtual const Property& GetProperty() const = 0;
  // Equality includes the element property, which only the typed array has.
  bool operator==(const Property& other) const override = 0;

  // Not virtual itself, but it forwards to the virtual MustHaveAtLeast with a count of 1. An empty
  // array is therefore refused by the at-least rule and needs no criterion of its own.
  PropertyArray& MustNotBeEmpty(const std::string& message = std::string()) { return MustHaveAtLeast(1, message); }

 protected:
  // Gives the typed array access to the PropertyBase comparison, since operator== is pure at this
  // level. It covers key, default, criteria and the rest, but not the element property.
  bool SameArrayState(const Property& other) const { return PropertyBase::operator==(other); }

 private:
  std::unique_ptr<int> upperBound_;
  std::unique_ptr<int> lowerBound_;
};

class RAVIXCONF_EXPORT PropertyObject : public PropertyBase<ConfigObject, PropertyObject> {
 public:
  explicit PropertyObject(std::string key);
  PropertyObject(const PropertyObject& other) = default;
  PropertyObject(PropertyObject&& other) noexcept = default;
  std::unique_ptr<Property> MakeDeepCopy() const override { return std::make_unique<PropertyObject>(*this); }

  PropertyObject& MustBeOfNamedType(const std::string& typeName, const std::string& message = std::string());
  const std::string& GetNamedType() const { return namedType_; }

 private:
  // Starts empty, so GetNamedType returns an empty string for an object that was given no type
  // name.
  std::string namedType_;
};

// P is the property kind of the elements. It must be constructible from a key, copyable and
// comparable with a Property, since construction, MakeDeepCopy and operator== depend on these.
template <typename P>
class TypedPropertyArray : public PropertyArray {
 public:
  // The element property needs some key because PropertyBase throws on an empty one. Using the
  // same fixed key everywhere also means that keys never make two element properties differ.
  explicit TypedPropertyArray(const std::string& key) : PropertyArray(key), elementProperty_("internal") {}
  explicit TypedPropertyArray(std::string&& key) : PropertyArray(std::move(key)), elementProperty_("internal") {}
  TypedPropertyArray(const TypedPropertyArray& other) = default;

  // Lets a caller configure the element rules in place. It is chosen only for a non-const typed
  // array; through a PropertyArray reference the const Property view is returned.
  P& GetProperty() { return elementProperty_; }
  const Property& GetProperty() const override { return elementProperty_; }

  bool operator==(const Property& other) const override {
    // The base comparison already rejects a different dynamic type, so the cast below is needed to
    // reach the other element property. Two arrays with equal keys and bounds but different
    // element rules compare unequal.
    if (!SameArrayState(other)) return false;
    const auto* that = dynamic_cast<const TypedPropertyArray*>(&other);
    return that != nullptr && elementProperty_ == that->elementProperty_;
  }
  std::unique_ptr<Property> MakeDeepCopy() const override { return std::make_unique<TypedPropertyArray>(*this); }

  // Calls the base version by qualified name, because an unqualified call would dispatch back here
  // and recurse without end. The other overrides below follow the same pattern.
  TypedPropertyArray& MustHaveAtLeast(int count, const std::string& message = std::string()) override {
    PropertyArray::MustHaveAtLeast(count, message);
    return *this;
  }
  TypedPropertyArray& MustHaveAtMost(int count, const std::string& message = std::string()) override {
    PropertyArray::MustHaveAtMost(count, message);
    return *this;
  }
  TypedPropertyArray& MustHaveExactly(int count, const std::string& message = std::string()) override {
    PropertyArray::MustHaveExactly(count, message);
    return *this;
  }
  TypedPropertyArray& MustBeUniqueValues(const std::string& message = std::string()) override {
    PropertyArray::MustBeUniqueValues(message);
    return *this;
  }
  TypedPropertyArray& MustBeObjectsWithUniqueFieldValue(std::string fieldName,
                                                        const std::string& message = std::string()) override {
    PropertyArray::MustBeObjectsWithUniqueFieldValue(std::move(fieldName), message);
    return *this;
  }
  // Hides the base version, which would return PropertyArray& and end a typed chain.
  TypedPropertyArray& MustNotBeEmpty(const std::string& message = std::string()) {
    MustHaveAtLeast(1, message);
    return *this;
  }

 private:
  P elementProperty_;
};

class RAVIXCONF_EXPORT PropertyIgnored : public PropertyBase<bool, PropertyIgnored> {
 public:
  explicit PropertyIgnored(std::string key);
  // The default is enough because PropertyBase's copy constructor clones the criteria and
  // recreates a tombstone override.
  PropertyIgnored(const PropertyIgnored& other) = default;
  PropertyIgnored(PropertyIgnored&& other) noexcept = default;
  std::unique_ptr<Property> MakeDeepCopy() const override { return std::make_unique<PropertyIgnored>(*this); }
};

// A property whose override is a tombstone from the start. A criterion added later is tried on
// that tombstone: one that requires a held value, such as a numeric bound, refuses kInvalid, and
// AddValidationCriterion then throws.
template <typename T>
class PropertyOverrideAs : public PropertyBase<T, PropertyOverrideAs<T>> {
 public:
  explicit PropertyOverrideAs(std::string key) : PropertyBase<T, PropertyOverrideAs<T>>(std::move(key)) {
    // The check comes before the override is stored, so a refusal leaves by exception and no
    // half-built property survives. The this-> prefix is needed because the base depends on T.
    ValidationResult result = this->DataValidForProperty(ConfigData());
    if (!result.Passed()) {
      throw InvalidValueException(this->GetKey(), "set the override value", "override",
                                  result.HasMessage() ? result.GetMessage() : "All validation criteria pass",
                                  RAVIX_HERE);
    }
    // From here HasOverrideValue is true, and GetOverrideData returns a fresh tombstone without
    // running a coercion.
    this->SetOverrideInternal(ConfigData());
  }
  PropertyOverrideAs(const PropertyOverrideAs& other) = default;
  std::unique_ptr<Property> MakeDeepCopy() const override { return std::make_unique<PropertyOverrideAs>(*this); }
};

}  // namespace config
}  // namespace ravix
