#include "ravixconf/Validator.h"

#include <iostream>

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
  const DataSource rootSource = data->Source();
  std::string typeName = data->AsA<ConfigObject>().GetTypeName();
  if (typeName.empty()) typeName = schema.GetName();
  auto result = std::make_unique<ConfigData>(ValidateConfigObject(std::move(*data), schema.GetImpl(), typeName));
  for (const auto& criterion : schema.GetImpl().customCriteria) {
    if (!criterion.second(*result)) throw UnsatisfiedCriterionException(criterion.first, rootSource);
  }
  return result;
}

static ConfigData Coerced(const Property& property, ConfigData value) {
  if (property.HasCoercion()) return property.GetCoercedData(value);
  return value;
}

ConfigData Validator::ValidateConfigObject(ConfigData data, const ConfigSchema::Impl& schema,
                                           const std::string& typeName) {
  const std::pair<int, int> where = data.SourcePair();
  const ObjectSchema* object = schema.FindOwnObject(typeName);
  if (object == nullptr) {
    if (schema.throwOnUnrecognizedData) throw NotInSchemaException("object", typeName, data.Source());
    return ConfigData();
  }

  ConfigObject::Members result;
  auto store = [&result](const std::string& key, ConfigData value) {
    result.emplace(key, std::make_unique<ConfigData>(std::move(value)));
  };

  for (const auto& entry : object->propertyIndex) {
    const Property& property = *entry.second;
    if (!property.HasOverrideValue()) continue;
    ConfigData value = property.GetOverrideData(where);
    if (value.GetType() != ConfigData::kInvalid) store(entry.first, std::move(value));
  }

  ConfigObject::Members& members = data.MutableObject().MutableMembers();
  for (auto& member : members) {
    const std::string& key = member.first;
    ConfigData& value = *member.second;
    if (result.count(key)) continue;
    const Property* property = object->FindProperty(key);
    if (property == nullptr) {
      if (schema.throwOnUnrecognizedData) throw NotInSchemaException("property", key, data.Source());
      continue;
    }
    if (property->HasOverrideValue()) {
      ConfigData replacement = property->GetOverrideData(value.SourcePair());
      if (replacement.GetType() != ConfigData::kInvalid) {
        store(key, std::move(replacement));
      } else {
        std::cerr << "Ignored property '" << key << "' with value " << value << std::endl;
      }
      continue;
    }
    ValidationResult check = property->DataValidForProperty(value);
    if (!check.Passed()) {
      throw UnsatisfiedCriterionException(property->GetKey(), value.ExportJson(0), check.GetMessage(), data.Source());
    }
    if (value.GetType() == ConfigData::kArray) {
      const auto* arrayProperty = dynamic_cast<const PropertyArray*>(property);
      if (arrayProperty == nullptr) {
        // Only array properties describe elements; anything else keeps the
        // array as it was given.
        store(key, Coerced(*property, std::move(value)));
        continue;
      }
      store(key, Coerced(*property, ValidateConfigArray(std::move(value), *arrayProperty, schema)));
    } else if (value.GetType() == ConfigData::kObject) {
      std::string nestedType = value.AsA<ConfigObject>().GetTypeName();
      if (nestedType.empty()) {
        if (const auto* objectProperty = dynamic_cast<const PropertyObject*>(property)) {
          nestedType = objectProperty->GetNamedType();
        }
      }
      ConfigData nested = ValidateConfigObject(std::move(value), *object->owner, nestedType);
      if (nested.GetType() == ConfigData::kInvalid) continue;
      store(key, Coerced(*property, std::move(nested)));
    } else {
      store(key, Coerced(*property, std::move(value)));
    }
  }

  for (const auto& entry : object->propertyIndex) {
    const Property& property = *entry.second;
    const std::string& key = entry.first;
    if (result.count(key)) continue;
    if (!property.IsOptional() && !property.HasOverrideValue()) {
      throw InvalidStructureException(
          "Object type '" + typeName + "' is missing a required property '" + key + "'", data.Source());
    }
    if (property.IsOptional() && property.HasDefaultValue()) store(key, property.GetDefaultData(where));
  }

  return ConfigData(ConfigObject(typeName, std::move(result)), where.first, where.second);
}

ConfigData Validator::ValidateConfigArray(ConfigData data, const PropertyArray& property,
                                          const ConfigSchema::Impl& schema) {
  const std::pair<int, int> where = data.SourcePair();
  const Property& element = property.GetProperty();
  ConfigArray& elements = data.MutableArray();
  ConfigArray result;
  result.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    ConfigData& value = elements[i];
    ValidationResult check = element.DataValidForProperty(value);
    if (!check.Passed()) {
      throw UnsatisfiedCriterionException(property.GetKey() + "[" + std::to_string(i) + "]", value.ExportJson(0),
                                          check.GetMessage(), data.Source());
    }
    if (value.GetType() == ConfigData::kArray) {
      const auto* nestedArray = dynamic_cast<const PropertyArray*>(&element);
      if (nestedArray == nullptr) {
        result.push_back(std::move(value));
      } else {
        result.push_back(ValidateConfigArray(std::move(value), *nestedArray, schema));
      }
    } else if (value.GetType() == ConfigData::kObject) {
      std::string name = value.AsA<ConfigObject>().GetTypeName();
      if (name.empty()) {
        if (const auto* objectProperty = dynamic_cast<const PropertyObject*>(&element)) {
          name = objectProperty->GetNamedType();
        }
      }
      const ObjectSchema& objectSchema = schema.GetObjectSchema(name);
      result.push_back(ValidateConfigObject(std::move(value), *objectSchema.owner, name));
    } else {
      result.push_back(element.HasCoercion() ? element.GetCoercedData(value) : ConfigData(value));
    }
  }
  return ConfigData(std::move(result), where.first, where.second);
}

}  // namespace config
}  // namespace ravix
