// A property describes one member of a configuration object: its key, type,
// whether it may be absent, its default, override, coercion and checks.
#pragma once

#include "ravixconf_export.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ravixconf/ConfigData.h"
#include "ravixconf/ConfigExceptions.h"
#include "ravixconf/ValidationCriterion.h"

namespace ravix {
namespace config {

// Defines the type-erased interface of a configuration member and the template that implements it.
// Builder calls fill one shared state: key, default, override, coercion and criteria. Defaults and
// new criteria are checked against each other whichever comes first, so a contradiction throws
// while the property is being built. DataValidForProperty later runs the criteria on a value,
// while the default and override getters apply the coercion on each read. Values are thus
// validated in their raw form and coerced afterwards.
class RAVIXCONF_EXPORT Property {
 public:
  Property() = default;
  Property(const Property&) = default;
  Property(Property&&) = default;
  // The interface holds no state, so there is nothing to assign and the target keeps its own. The
  // & qualifier forbids assigning to a temporary.
  Property& operator=(const Property&) & { return *this; }
  Property& operator=(Property&&) & { return *this; }
  virtual ~Property() = default;

  virtual bool operator==(const Property& other) const = 0;
  virtual bool operator!=(const Property& other) const = 0;
  virtual bool IsOptional() const = 0;
  virtual bool HasDefaultValue() const = 0;
  virtual ConfigData GetDefaultData(std::pair<int, int> source) const = 0;
  virtual bool HasOverrideValue() const = 0;
  virtual ConfigData GetOverrideData(std::pair<int, int> source) const = 0;
  virtual bool HasCoercion() const = 0;
  virtual ConfigData GetCoercedData(const ConfigData& data) const = 0;
  virtual const std::string& GetKey() const = 0;
  virtual std::unique_ptr<Property> MakeDeepCopy() const = 0;
  virtual ValidationResult DataValidForProperty(const ConfigData& data) const = 0;
  // Returns nothing because this interface does not know the concrete type; MakeOptional wraps it
  // for chained calls.
  virtual void MakeOptionalInternal() = 0;
};

namespace detail {
constexpr const char kMatchPrefix[] = "_Match:";

// The size minus one leaves out the terminating null, so the first 7 characters are compared.
// "_Match:a" and a bare "_Match:" both qualify, while the shorter "_Mat" does not.
inline bool IsMatchKey(const std::string& key) { return key.compare(0, sizeof(kMatchPrefix) - 1, kMatchPrefix) == 0; }

// Wrapping both values lets ConfigData's equality decide for any T. Both get the same source pair,
// so position cannot make them differ.
template <typename T>
bool DefaultsEqual(const T& a, const T& b) {
  return ConfigData(a, -1, -1) == ConfigData(b, -1, -1);
}
}  // namespace detail

// Derived must be the class that inherits from this one, because self() casts to it without a
// check.
template <typename T, typename Derived>
class PropertyBase : public Property {
 public:
  using Coercion = std::function<ConfigData(const ConfigData&)>;
  using Predicate = std::function<bool(const ConfigData&)>;

  explicit PropertyBase(std::string key) : key_(std::move(key)) {
    if (key_.empty()) throw InvalidParameterException("property_key", "empty string is forbidden", RAVIX_HERE);
    if (key_ == ConfigObject::kReservedTypeKeyword) {
      throw InvalidParameterException("property_key", "reserved type keyword", RAVIX_HERE);
    }
    // A match key starts out optional without a call to MakeOptional.
    if (detail::IsMatchKey(key_)) optional_ = true;
  }

  // Copies deeply, since the default, override and criteria are owned through unique_ptr. The
  // coercion and custom predicates are copied as function objects, so state they share by pointer
  // stays shared with the source.
  PropertyBase(const PropertyBase& other)
      : Property(other),
        key_(other.key_),
        optional_(other.optional_),
        coercion_(other.coercion_),
        criteriaOrder_(other.criteriaOrder_),
        customCriteria_(other.customCriteria_) {
    if (other.defaultValue_) defaultValue_ = std::make_unique<T>(*other.defaultValue_);
    if (other.overrideValue_) {
      overrideValue_ = other.overrideValue_->GetType() == ConfigData::kInvalid
                           ? std::make_unique<ConfigData>()
                           : std::make_unique<ConfigData>(*other.overrideValue_);
    }
    for (const auto& entry : other.criteria_) criteria_.emplace(entry.first, entry.second->Clone());
    // The raw pointers must refer to this object's clones, not to the source's criteria, so the
    // list is rebuilt from the type order. This relies on each type in criteriaOrder_ having an
    // entry in criteria_.
    for (const std::type_index& cls : criteriaOrder_) orderedCriteria_.push_back(criteria_.at(cls).get());
  }

  // Moving the map transfers the unique_ptrs without relocating the criteria they own, so the raw
  // pointers moved along with it stay valid.
  PropertyBase(PropertyBase&& other) noexcept
      : Property(std::move(other)),
        key_(std::move(other.key_)),
        optional_(other.optional_),
        defaultValue_(std::move(other.defaultValue_)),
        overrideValue_(std::move(other.overrideValue_)),
        coercion_(std::move(other.coercion_)),
        criteria_(std::move(other.criteria_)),
        criteriaOrder_(std::move(other.criteriaOrder_)),
        orderedCriteria_(std::move(other.orderedCriteria_)),
        customCriteria_(std::move(other.customCriteria_)) {
    // The standard leaves most moved-from members in an unspecified state. Clearing them gives the
    // source an empty key and no stale criterion pointers.
    other.key_.clear();
    other.coercion_ = nullptr;
    other.criteria_.clear();
    other.criteriaOrder_.clear();
    other.orderedCriteria_.clear();
    other.customCriteria_.clear();
  }

  // ---- builder operations ----

  Derived& MakeOptional() {
    MakeOptionalInternal();
    return self();
  }

  Derived& MakeOptionalWithDefault(T value) {
    // The raw value is checked against the criteria registered so far, before any field changes,
    // so a refused default leaves the property as it was.
    ValidationResult result = DataValidForProperty(ConfigData(value, -1, -1));
    if (!result.Passed()) {
      throw InvalidValueException(key_, "set the default value", "default", result.GetMessage(), RAVIX_HERE);
    }
    optional_ = true;
    defaultValue_ = std::make_unique<T>(std::move(value));
    return self();
  }

  Derived& AddCustomValidationCriterion(std::string name, Predicate predicate) {
    if (customCriteria_.count(name)) {
      throw DuplicateRegistrationException("custom validation criterion", "name", name, RAVIX_HERE);
    }
    // A new predicate must accept the override and default already present. Both tests precede the
    // insertion, so a throw leaves the predicate unregistered.
    if (overrideValue_ && !predicate(*overrideValue_)) {
      throw InvalidValueException(key_, "set a custom validation criterion", "override", RAVIX_HERE);
    }
    if (defaultValue_ && !predicate(ConfigData(*defaultValue_, -1, -1))) {
      throw InvalidValueException(key_, "set a custom validation criterion", "default", RAVIX_HERE);
    }
    customCriteria_.emplace(std::move(name), std::move(predicate));
    return self();
  }

  Derived& AddValidationCriterion(std::unique_ptr<ValidationCriterion> criterion) {
    if (!criterion) throw InvalidParameterException("validation_criterion", "null pointer", RAVIX_HERE);
    // The reference makes typeid report the dynamic class. That class is the key, so a property
    // holds at most one criterion per class, and a second regex match throws even if its pattern
    // differs.
    const ValidationCriterion& ref = *criterion;
    std::type_index cls(typeid(ref));
    if (criteria_.count(cls)) {
      throw DuplicateRegistrationException("validation criterion", "type", stdutil::DemangleCxxSymbol(cls.name()).get(),
                                           RAVIX_HERE);
    }
    if (overrideValue_ && !criterion->IsSatisfiedBy(*overrideValue_)) {
      throw InvalidValueException(key_, "set a validation criterion", "override", RAVIX_HERE);
    }
    if (defaultValue_ && !criterion->IsSatisfiedBy(ConfigData(*defaultValue_, -1, -1))) {
      throw InvalidValueException(key_, "set a validation function", "default", RAVIX_HERE);
    }
    // The raw pointer is taken before the move, after which criterion is null.
    orderedCriteria_.push_back(criterion.get());
    criteria_.emplace(cls, std::move(criterion));
    criteriaOrder_.push_back(cls);
    return self();
  }

  Derived& SetCoercion(Coercion coercion) {
    // An installed coercion cannot be replaced through this call; ReplaceCoercionInternal is the
    // route for derived kinds. An empty function does not count as installed.
    if (coercion_) throw DuplicateRegistrationException("coercion function", "property", RAVIX_HERE);
    coercion_ = std::move(coercion);
    return self();
  }

  // ---- Property ----

  bool operator==(const Property& other) const override {
    if (typeid(*this) != typeid(other)) return false;
    const auto* that = dynamic_cast<const PropertyBase*>(&other);
    if (that == nullptr) return false;
    if (key_ != that->key_ || optional_ != that->optional_) return false;
    // Functions cannot be compared, so coercions match by presence alone and custom criteria by
    // name. Two properties that coerce differently can therefore be equal.
    if (bool(defaultValue_) != bool(that->defaultValue_) || bool(overrideValue_) != bool(that->overrideValue_) ||
        bool(coercion_) != bool(that->coercion_) || customCriteria_.size() != that->customCriteria_.size()) {
      return false;
    }
    if (defaultValue_ && !detail::DefaultsEqual(*defaultValue_, *that->defaultValue_)) return false;
    if (overrideValue_ && !(*overrideValue_ == *that->overrideValue_)) return false;
    if (criteria_.size() != that->criteria_.size()) return false;
    for (const auto& entry : criteria_) {
      auto it = that->criteria_.find(entry.first);
      if (it == that->criteria_.end() || !(*entry.second == *it->second)) return false;
    }
    for (const auto& entry : customCriteria_) {
      if (!that->customCriteria_.count(entry.first)) return false;
    }
    return true;
  }
  bool operator!=(const Property& other) const override { return !(*this == other); }

  bool IsOptional() const override { return optional_; }
  bool HasDefaultValue() const override { return bool(defaultValue_); }

  // The coercion runs on every read. With one that upper-cases, a default of "en" is validated and
  // stored as "en" but returned as "EN", carrying the caller's source pair.
  ConfigData GetDefaultData(std::pair<int, int> source) const override {
    if (!defaultValue_) throw UnregisteredTargetException("property " + key_, "default value", RAVIX_HERE);
    ConfigData data(*defaultValue_, source.first, source.second);
    if (coercion_) return GetCoercedData(data);
    return data;
  }

  bool HasOverrideValue() const override { return bool(overrideValue_); }

  ConfigData GetOverrideData(std::pair<int, int> source) const override {
    if (!overrideValue_) throw UnregisteredTargetException("property " + key_, "override value", RAVIX_HERE);
    // A tombstone cannot be copied; hand out a fresh one.
    if (overrideValue_->GetType() == ConfigData::kInvalid) return ConfigData();
    ConfigData data(*overrideValue_, source.first, source.second);
    if (coercion_) return GetCoercedData(data);
    return data;
  }

  bool HasCoercion() const override { return bool(coercion_); }

  ConfigData GetCoercedData(const ConfigData& data) const override {
    // The type is checked before the coercion is looked up, so a value of the wrong type reports a
    // mismatch even when no coercion is set.
    if (!data.IsA<T>()) {
      throw MismatchedTypeException("GetCoercedData", detail::ReadableTypeName<T>(), data.GetType(), data.Source());
    }
    if (!coercion_) throw UnregisteredTargetException("property " + key_, "coercion function", RAVIX_HERE);
    // The result keeps the source pair of the input, so a coerced value still points to where the
    // original came from.
    std::pair<int, int> where = data.SourcePair();
    return ConfigData(coercion_(data), where.first, where.second);
  }

  const std::string& GetKey() const override { return key_; }

  // Stops at the first failure, so the message names one broken rule. Registered criteria run in
  // the order they were added, then custom ones in name order; with none at all, any value passes.
  ValidationResult DataValidForProperty(const ConfigData& data) const override {
    for (const ValidationCriterion* criterion : orderedCriteria_) {
      if (!criterion->IsSatisfiedBy(data)) return ValidationResult(criterion->GetDescription());
    }
    for (const auto& entry : customCriteria_) {
      if (!entry.second(data)) return ValidationResult("has to satisfy custom criterion '" + entry.first + "'");
    }
    return ValidationResult();
  }

  void MakeOptionalInternal() override {
    optional_ = true;
    // Dropping the default makes the last call win: MakeOptional after MakeOptionalWithDefault
    // leaves an optional property without a default.
    defaultValue_.reset();
  }

 protected:
  Derived& self() { return static_cast<Derived&>(*this); }
  bool HasCriterion(const std::type_index& cls) const { return criteria_.count(cls) != 0; }
  // Stores the value unchecked, so a caller has to validate it first, as PropertyOverrideAs does.
  void SetOverrideInternal(ConfigData value) { overrideValue_ = std::make_unique<ConfigData>(std::move(value)); }
  // For kinds whose coercion is bound to their own state and must be rebound
  // when the property is copied.
  void ReplaceCoercionInternal(Coercion coercion) { coercion_ = std::move(coercion); }

 private:
  std::string key_;
  bool optional_ = false;
  std::unique_ptr<T> defaultValue_;
  std::unique_ptr<ConfigData> overrideValue_;
  Coercion coercion_;
  std::unordered_map<std::type_index, std::unique_ptr<ValidationCriterion>> criteria_;
  // The hash map has no stable order, so the registration order is kept here for the copy
  // constructor to rebuild from.
  std::vector<std::type_index> criteriaOrder_;
  // The same criteria in registration order, for validation without lookups.
  std::vector<const ValidationCriterion*> orderedCriteria_;
  std::map<std::string, Predicate> customCriteria_;
};

}  // namespace config
}  // namespace ravix
