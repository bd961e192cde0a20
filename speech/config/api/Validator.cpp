/*
 * Checks a tree of ConfigData against a schema and returns the same tree with overrides, coercions
 * and defaults applied. ValidateConfigData guards the root and picks its type name, then
 * ValidateConfigObject and ValidateConfigArray recurse through nested values, each taking its node
 * by value and handing it back. Within an object the order matters: overrides go in first, then
 * members are checked and converted, and last the gaps are filled or reported. Custom criteria run
 * on the finished root. Violations are thrown as exceptions, so a failed validation yields no
 * partial result.
 */
#include "ravixconf/Validator.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "ravixconf/ConfigExceptions.h"

namespace ravix {
namespace config {

std::unique_ptr<ConfigData> Validator::ValidateConfigData(std::unique_ptr<ConfigData> data,
                                                          const ConfigSchema& schema) {
  if (!data) {
    throw InvalidStructureException(
        "Attempted to validate a null pointer to a ConfigData; null pointers are never valid.", RAVIX_HERE);
  }
  if (data->GetType() != ConfigData::kObject) {
    throw InvalidStructureException("Base-level ConfigData must be a ConfigObject.", data->Source());
  }
  // Copied before the move below, because a failing criterion still has to report where the root
  // came from.
  const DataSource rootSource = data->Source();
  // The type named in the data wins; the schema's own name is only the fallback.
  std::string typeName = data->AsA<ConfigObject>().GetTypeName();
  if (typeName.empty()) typeName = schema.GetName();
  auto result = std::make_unique<ConfigData>(ValidateConfigObject(std::move(*data), schema.GetImpl(), typeName));
  // Criteria see the tree after overrides, coercions and defaults, not the input as written. The
  // first one that returns false ends the validation.
  for (const auto& criterion : schema.GetImpl().customCriteria) {
    if (!criterion.second(*result)) throw UnsatisfiedCriterionException(criterion.first, rootSource);
  }
  return result;
}

ConfigData Validator::ValidateConfigObject(ConfigData data, const ConfigSchema::Impl& schema,
                                           const std::string& typeName) {
  const std::pair<int, int> where = data.SourcePair();
  const ObjectSchema* object = schema.FindOwnObject(typeName);
  // An unknown type is either an error or, in a lenient schema, answered with an empty ConfigData.
  // ValidateConfigObject recognises that answer by its kInvalid type and drops the member.
  if (object == nullptr) {
    if (schema.throwOnUnrecognizedData) throw NotInSchemaException("object", typeName, data.Source());
    return ConfigData();
  }

  // The object is validated in place: members are checked and transformed
  // where they are, dropped ones are erased, and overrides and defaults are
  // added to the same map, so nothing is copied or rebuilt.
  ConfigObject::Members& members = data.MutableObject().MutableMembers();

  // Overrides are written before any member is checked, so they replace a given value or create a
  // missing one. The recorded keys let the main loop pass over them, which means an override is
  // neither checked nor coerced. An override of type kInvalid is not written here; the main loop
  // removes the member instead.
  std::vector<std::string> overridden;
  for (const auto& entry : object->propertyIndex) {
    const Property& property = *entry.second;
    if (!property.HasOverrideValue()) continue;
    ConfigData value = property.GetOverrideData(where);
    if (value.GetType() == ConfigData::kInvalid) continue;
    members[entry.first] = std::make_unique<ConfigData>(std::move(value));
    overridden.push_back(entry.first);
  }
  auto isOverridden = [&overridden](const std::string& key) {
    return std::find(overridden.begin(), overridden.end(), key) != overridden.end();
  };

  size_t named = 0;  // members kept under a named property
  // The iterator is advanced by hand in each branch, since erase already returns the next
  // position.
  for (auto it = members.begin(); it != members.end();) {
    const std::string& key = it->first;
    ConfigData& value = *it->second;
    if (!overridden.empty() && isOverridden(key)) {
      ++it;
      continue;
    }
    const Property* property = object->FindProperty(key);
    if (property == nullptr) {
      if (schema.throwOnUnrecognizedData) throw NotInSchemaException("property", key, data.Source());
      it = members.erase(it);
      continue;
    }
    // Reached when the first pass did not apply the override under this key. The replacement takes
    // the position of the member it replaces, whereas the first pass used that of the object.
    if (property->HasOverrideValue()) {
      ConfigData replacement = property->GetOverrideData(value.SourcePair());
      if (replacement.GetType() == ConfigData::kInvalid) {
        std::cerr << "Ignored property '" << key << "' with value " << value << std::endl;
        it = members.erase(it);
        continue;
      }
      value = std::move(replacement);
      ++it;
      continue;
    }
    // The value is checked as given, before nested validation and coercion; a coerced value is not
    // checked again.
    ValidationResult check = property->DataValidForProperty(value);
    if (!check.Passed()) {
      throw UnsatisfiedCriterionException(property->GetKey(), value.ExportJson(0), check.GetMessage(), data.Source());
    }
    if (value.GetType() == ConfigData::kArray) {
      if (const auto* arrayProperty = dynamic_cast<const PropertyArray*>(property)) {
        value = ValidateConfigArray(std::move(value), *arrayProperty, schema);
      }
      // Only array properties describe elements; any other kind keeps the
      // array as it was given.
    } else if (value.GetType() == ConfigData::kObject) {
      // A type named by the nested object itself takes precedence over the one its property
      // declares.
      std::string nestedType = value.AsA<ConfigObject>().GetTypeName();
      if (nestedType.empty()) {
        if (const auto* objectProperty = dynamic_cast<const PropertyObject*>(property)) {
          nestedType = objectProperty->GetNamedType();
        }
      }
      // The nested type is looked up in the schema that owns the enclosing object type, which need
      // not be the one passed in.
      value = ValidateConfigObject(std::move(value), *object->owner, nestedType);
      // After this erase the key counts as absent, so the last pass throws if the property is
      // required or adds its default if it has one.
      if (value.GetType() == ConfigData::kInvalid) {
        it = members.erase(it);
        continue;
      }
    }
    if (property->HasCoercion()) value = property->GetCoercedData(value);
    // A member matched under a different key than the property's own does not count towards
    // completeness.
    if (property->GetKey() == key) ++named;
    ++it;
  }

  // When every property is a named one and each has a member, nothing can
  // be missing and no default applies.
  const bool complete = object->patternProperties.empty() && overridden.empty() && named == object->propertyIndex.size();
  if (!complete) {
    for (const auto& entry : object->propertyIndex) {
      const Property& property = *entry.second;
      const std::string& key = entry.first;
      if (members.count(key)) continue;
      // Of the absent properties, a required one without an override is an error, and an optional
      // one gets its default if it has one. A required property whose override is kInvalid may
      // stay absent. Defaults are added without being checked or coerced.
      if (!property.IsOptional() && !property.HasOverrideValue()) {
        throw InvalidStructureException(
            "Object type '" + typeName + "' is missing a required property '" + key + "'", data.Source());
      }
      if (property.IsOptional() && property.HasDefaultValue()) {
        members.emplace(key, std::make_unique<ConfigData>(property.GetDefaultData(where)));
      }
    }
  }

  // The node carries the result on with its position.
  data.MutableObject() = ConfigObject(typeName, std::move(members));
  return data;
}

ConfigData Validator::ValidateConfigArray(ConfigData data, const PropertyArray& property,
                                          const ConfigSchema::Impl& schema) {
  // One property describes all the elements, so they are held to the same rules.
  const Property& element = property.GetProperty();
  // Elements are validated in place; the array node is handed on as it is.
  ConfigArray& elements = data.MutableArray();
  for (size_t i = 0; i < elements.size(); ++i) {
    ConfigData& value = elements[i];
    ValidationResult check = element.DataValidForProperty(value);
    if (!check.Passed()) {
      // The index is zero-based: a bad third element of "words" is reported as "words[2]".
      throw UnsatisfiedCriterionException(property.GetKey() + "[" + std::to_string(i) + "]", value.ExportJson(0),
                                          check.GetMessage(), data.Source());
    }
    if (value.GetType() == ConfigData::kArray) {
      if (const auto* nestedArray = dynamic_cast<const PropertyArray*>(&element)) {
        value = ValidateConfigArray(std::move(value), *nestedArray, schema);
      }
    } else if (value.GetType() == ConfigData::kObject) {
      std::string name = value.AsA<ConfigObject>().GetTypeName();
      if (name.empty()) {
        if (const auto* objectProperty = dynamic_cast<const PropertyObject*>(&element)) {
          name = objectProperty->GetNamedType();
        }
      }
      const ObjectSchema& objectSchema = schema.GetObjectSchema(name);
      value = ValidateConfigObject(std::move(value), *objectSchema.owner, name);
    } else if (element.HasCoercion()) {
      value = element.GetCoercedData(value);
    }
  }
  return data;
}

}  // namespace config
}  // namespace ravix
