// The type tag every configuration and record document carries:
// "object_type_name" and "object_type_version".
#pragma once

#include <string>
#include <vector>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

// Passes when the object's "object_type_name" is `name` and its
// "object_type_version" one of `versions`; otherwise std::runtime_error
// "expected: object_type_name=<name> object_type_version={<v>,} : in JSON
// text: <json>".
RAVIX_API void verifyJsonObjectType(const Json& json, const std::string& name, const std::vector<int>& versions);
RAVIX_API void verifyJsonObjectType(const Json& json, const std::string& name, int version);
inline void verifyJsonObjectTypeVersions(const Json& json, const std::string& name, const std::vector<int>& versions) {
  verifyJsonObjectType(json, name, versions);
}

}  // namespace ravix
