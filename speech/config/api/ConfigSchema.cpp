/*
 * Holds the description that config data is checked against: named, versioned objects, the
 * properties registered on them, and copies of other schemas nested by name. ConfigSchema is a
 * value type that forwards to a heap-allocated Impl. Registration throws before it changes
 * anything when a name is empty, unknown or taken. Each ObjectSchema owns its properties in a map
 * for literal keys and a list for regular-expression keys, while propertyIndex holds raw pointers
 * into both, so copies are deep and rebuild that index. An object must be registered before
 * properties can be added to it; the root object exists from construction.
 */
#include "ravixconf/ConfigSchema.h"

#include "ravixconf/ConfigExceptions.h"

namespace ravix {
namespace config {

// ---- ObjectSchema ----

ObjectSchema::ObjectSchema(std::string name_, int version_, const ConfigSchema::Impl* owner_)
    : name(std::move(name_)), version(version_), owner(owner_) {
  // The checks read the members because name_ has already been moved from. Versions start at 1, so
  // 0 is refused as well as negative numbers.
  if (name.empty()) throw InvalidParameterException("object_name", "object names cannot be empty", RAVIX_HERE);
  if (version < 1) throw InvalidParameterException("version", "object versions cannot be negative", RAVIX_HERE);
}

// Copies an object for a new owner. Properties are cloned and propertyIndex is refilled from the
// clones, since copying the index as it stands would leave pointers into the other schema's
// properties.
ObjectSchema::ObjectSchema(const ObjectSchema& other, const ConfigSchema::Impl* owner_)
    : name(other.name), version(other.version), owner(owner_) {
  for (const auto& entry : other.namedProperties) {
    std::unique_ptr<Property> copy = entry.second->MakeDeepCopy();
    // The raw pointer is taken before the unique_ptr moves into the container; it stays valid
    // afterwards because the property itself does not move on the heap.
    propertyIndex[copy->GetKey()] = copy.get();
    namedProperties.emplace(entry.first, std::move(copy));
  }
  for (const auto& entry : other.patternProperties) {
    std::unique_ptr<Property> copy = entry.second->MakeDeepCopy();
    propertyIndex[copy->GetKey()] = copy.get();
    patternProperties.emplace_back(entry.first, std::move(copy));
  }
}

// Resolves an actual key to its property. A literal key wins over patterns, and among patterns the
// first registered one wins. regex_match needs the whole key to fit, so the pattern a.c accepts
// abc but not abcd. Returns null when nothing fits; the object keeps ownership.
const Property* ObjectSchema::FindProperty(const std::string& key) const {
  auto it = namedProperties.find(key);
  if (it != namedProperties.end()) return it->second.get();
  for (const auto& entry : patternProperties) {
    if (std::regex_match(key, entry.first)) return entry.second.get();
  }
  return nullptr;
}

// ---- Impl ----

ConfigSchema::Impl::Impl(std::string name_, int version_) : name(std::move(name_)), version(version_) {
  // The root object shares the schema's name and version, and its constructor is what rejects an
  // empty name or a version below 1 for the schema too.
  ObjectSchema root(name, version, this);
  objects.emplace(name, std::move(root));
}

ConfigSchema::Impl::Impl(const Impl& other)
    : name(other.name),
      version(other.version),
      nestedSchemas(other.nestedSchemas),
      throwOnUnrecognizedData(other.throwOnUnrecognizedData),
      customCriteria(other.customCriteria) {
  CopyObjects(other);
}

ConfigSchema::Impl& ConfigSchema::Impl::operator=(const Impl& other) {
  if (this != &other) {
    name = other.name;
    version = other.version;
    nestedSchemas = other.nestedSchemas;
    throwOnUnrecognizedData = other.throwOnUnrecognizedData;
    customCriteria = other.customCriteria;
    // emplace leaves an existing entry alone, so the old objects must go before the copies are
    // added.
    objects.clear();
    CopyObjects(other);
  }
  return *this;
}

void ConfigSchema::Impl::CopyObjects(const Impl& other) {
  for (const auto& entry : other.objects) objects.emplace(entry.first, ObjectSchema(entry.second, this));
}

void ConfigSchema::Impl::RegisterObject(std::string objectName, int objectVersion) {
  if (objectName.empty()) throw InvalidParameterException("object_name", "object name must not be empty", RAVIX_HERE);
  if (objectVersion < 1) throw InvalidParameterException("version", "object version must not be negative", RAVIX_HERE);
  if (objects.count(objectName)) throw DuplicateRegistrationException("object", "ConfigSchema", objectName, RAVIX_HERE);
  if (nestedSchemas.count(objectName)) {
    throw DuplicateRegistrationException("schema", "ConfigSchema", objectName, RAVIX_HERE);
  }
  ObjectSchema object(objectName, objectVersion, this);
  objects.emplace(objectName, std::move(object));
}

// Stores a deep copy, so later changes to other do not reach this schema. Since the root object
// carries the schema's own name, a schema of that same name, itself included, is refused here as a
// duplicate object.
void ConfigSchema::Impl::RegisterNestedSchema(const ConfigSchema& other) {
  const std::string& n = other.GetName();
  if (objects.count(n)) throw DuplicateRegistrationException("object", "ConfigSchema", n, RAVIX_HERE);
  if (nestedSchemas.count(n)) throw DuplicateRegistrationException("schema", "ConfigSchema", n, RAVIX_HERE);
  nestedSchemas.emplace(n, other);
}

void ConfigSchema::Impl::RegisterProperty(const std::string& objectName, std::unique_ptr<Property> property) {
  if (nestedSchemas.count(objectName)) {
    throw InvalidParameterException("object_name", "specified a nested schema name", RAVIX_HERE);
  }
  auto it = objects.find(objectName);
  if (it == objects.end()) throw UnregisteredTargetException("ConfigSchema", "object '" + objectName + "'", RAVIX_HERE);
  if (!property) throw InvalidParameterException("property", "null pointer", RAVIX_HERE);
  ObjectSchema& object = it->second;
  const std::string key = property->GetKey();
  if (object.propertyIndex.count(key)) {
    throw DuplicateRegistrationException("property", "ConfigSchema object '" + objectName + "',", key, RAVIX_HERE);
  }
  if (detail::IsMatchKey(key)) {
    std::string pattern = key.substr(sizeof(detail::kMatchPrefix) - 1);
    if (pattern.empty()) throw InvalidParameterException(key, "empty string for match", RAVIX_HERE);
    std::regex compiled;
    try {
      // Compiled before the object is touched, so a malformed pattern leaves both the index and
      // the list unchanged.
      compiled = std::regex(pattern, detail::kLinearRegexSyntax);
    } catch (const std::regex_error& e) {
      throw InvalidParameterException(key, std::string("invalid regular expression: ") + e.what(), RAVIX_HERE);
    }
    object.propertyIndex[key] = property.get();
    object.patternProperties.emplace_back(std::move(compiled), std::move(property));
  } else {
    object.propertyIndex[key] = property.get();
    object.namedProperties.emplace(key, std::move(property));
  }
}

const ObjectSchema* ConfigSchema::Impl::FindOwnObject(const std::string& objectName) const {
  auto it = objects.find(objectName);
  return it == objects.end() ? nullptr : &it->second;
}

// Looks among own objects first, then among nested schemas. With a schema net nested in app,
// asking app for net repeats the lookup inside net and yields its root object; other objects of
// net cannot be reached this way.
const ObjectSchema& ConfigSchema::Impl::GetObjectSchema(const std::string& objectName) const {
  auto it = objects.find(objectName);
  if (it != objects.end()) return it->second;
  auto nested = nestedSchemas.find(objectName);
  if (nested != nestedSchemas.end()) return nested->second.GetImpl().GetObjectSchema(objectName);
  throw UnregisteredTargetException("ConfigSchema", "object '" + objectName + "'", RAVIX_HERE);
}

void ConfigSchema::Impl::AddCustomValidationCriterion(std::string criterionName, CustomCriterion criterion) {
  if (criterionName.empty()) throw InvalidParameterException("custom_name", "must not be empty", RAVIX_HERE);
  if (!criterion) throw InvalidParameterException("validation_func", "must contain a valid function", RAVIX_HERE);
  for (const auto& entry : customCriteria) {
    if (entry.first == criterionName) {
      throw DuplicateRegistrationException("custom validation criterion", "name", criterionName, RAVIX_HERE);
    }
  }
  customCriteria.emplace_back(std::move(criterionName), std::move(criterion));
}

// ---- ConfigSchema ----

ConfigSchema::ConfigSchema(std::string name, int version) : impl_(new Impl(std::move(name), version)) {}
// A moved-from schema has no Impl. It can still be copied, assigned or destroyed, but the other
// members dereference impl_ without a test.
ConfigSchema::ConfigSchema(const ConfigSchema& other) : impl_(other.impl_ ? new Impl(*other.impl_) : nullptr) {}
ConfigSchema::ConfigSchema(ConfigSchema&& other) noexcept = default;
ConfigSchema& ConfigSchema::operator=(const ConfigSchema& other) {
  // The new Impl is built before reset drops the old one, so a copy that throws leaves this schema
  // as it was.
  if (this != &other) impl_.reset(other.impl_ ? new Impl(*other.impl_) : nullptr);
  return *this;
}
ConfigSchema& ConfigSchema::operator=(ConfigSchema&& other) noexcept = default;
ConfigSchema::~ConfigSchema() = default;

bool ConfigSchema::operator==(const ConfigSchema& other) const {
  const Impl& a = *impl_;
  const Impl& b = *other.impl_;
  if (a.name != b.name || a.version != b.version || a.throwOnUnrecognizedData != b.throwOnUnrecognizedData ||
      a.objects.size() != b.objects.size()) {
    return false;
  }
  // Object counts are already known to be equal, so looking up each of a's names in b is enough to
  // match both sets.
  for (const auto& entry : a.objects) {
    auto it = b.objects.find(entry.first);
    if (it == b.objects.end()) return false;
    const ObjectSchema& left = entry.second;
    const ObjectSchema& right = it->second;
    if (left.version != right.version || left.name != right.name ||
        left.patternProperties.size() != right.patternProperties.size() ||
        left.namedProperties.size() != right.namedProperties.size()) {
      return false;
    }
    for (const auto& property : right.namedProperties) {
      auto match = left.namedProperties.find(property.first);
      if (match == left.namedProperties.end() || *match->second != *property.second) return false;
    }
  }
  return true;
}

const std::string& ConfigSchema::GetName() const { return impl_->name; }
int ConfigSchema::GetVersion() const { return impl_->version; }

ConfigSchema& ConfigSchema::RegisterObject(std::string name, int version) {
  impl_->RegisterObject(std::move(name), version);
  return *this;
}

bool ConfigSchema::IsObjectRegistered(const std::string& name) const { return impl_->objects.count(name) != 0; }

int ConfigSchema::GetObjectVersion(const std::string& name) const {
  const ObjectSchema* object = impl_->FindOwnObject(name);
  if (object == nullptr) throw UnregisteredTargetException("ConfigSchema", "object '" + name + "'", RAVIX_HERE);
  return object->version;
}

ConfigSchema& ConfigSchema::RegisterNestedSchema(const ConfigSchema& other) {
  impl_->RegisterNestedSchema(other);
  return *this;
}

bool ConfigSchema::IsSchemaRegistered(const std::string& name) const { return impl_->nestedSchemas.count(name) != 0; }

ConfigSchema& ConfigSchema::RegisterProperty(const std::string& objectName, const Property& property) {
  return RegisterProperty(objectName, property.MakeDeepCopy());
}

ConfigSchema& ConfigSchema::RegisterProperty(const std::string& objectName, std::unique_ptr<Property> property) {
  impl_->RegisterProperty(objectName, std::move(property));
  return *this;
}

// Finds a property by the exact key it was registered with; a pattern property needs its full key
// including the prefix, and no pattern is matched. The reference allows changes in place, and for
// a nested schema these affect the copy held here.
Property& ConfigSchema::GetProperty(const std::string& objectName, const std::string& key) {
  const ObjectSchema& object = impl_->GetObjectSchema(objectName);
  auto it = object.propertyIndex.find(key);
  if (it == object.propertyIndex.end()) {
    throw UnregisteredTargetException("Object '" + objectName + "'", "property '" + key + "'", RAVIX_HERE);
  }
  return *it->second;
}

bool ConfigSchema::IsPropertyRegistered(const std::string& objectName, const std::string& key) const {
  const ObjectSchema& object = impl_->GetObjectSchema(objectName);
  return object.propertyIndex.count(key) != 0;
}

ConfigSchema& ConfigSchema::SetThrowOnUnrecognizedData(bool shouldThrow) {
  impl_->throwOnUnrecognizedData = shouldThrow;
  return *this;
}

bool ConfigSchema::ShouldThrowOnUnrecognizedData() const { return impl_->throwOnUnrecognizedData; }

void ConfigSchema::AddCustomValidationCriterion(std::string name, CustomCriterion criterion) {
  impl_->AddCustomValidationCriterion(std::move(name), std::move(criterion));
}

static void MakeAllOptional(ConfigSchema::Impl& impl) {
  for (auto& object : impl.objects) {
    for (auto& entry : object.second.propertyIndex) entry.second->MakeOptionalInternal();
  }
  // Nested schemas recurse through CloneOptional, which handles their own nested schemas in turn.
  for (auto& nested : impl.nestedSchemas) nested.second = nested.second.CloneOptional();
}

ConfigSchema ConfigSchema::CloneOptional() const {
  ConfigSchema copy(*this);
  MakeAllOptional(*copy.impl_);
  return copy;
}

}  // namespace config
}  // namespace ravix
