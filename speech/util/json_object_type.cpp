/*
 * Checks that a JSON value is an object with the expected type name and one of the accepted
 * versions, and otherwise throws a runtime_error that quotes the JSON.
 */
#include "ravix/util/json_object_type.h"

#include <algorithm>
#include <stdexcept>

namespace ravix {

void verifyJsonObjectType(const Json& json, const std::string& name, const std::vector<int>& versions) {
  if (json.isObject() && json.getMember("object_type_name")->asString() == name) {
    const int version = json.getMember("object_type_version")->asInt();
    if (std::find(versions.begin(), versions.end(), version) != versions.end()) return;
  }
  std::string accepted;
  // Each version is followed by a comma, so versions 1 and 2 read as {1,2,}.
  for (const int version : versions) accepted += std::to_string(version) + ",";
  throw std::runtime_error("expected: object_type_name=" + name + " object_type_version={" + accepted +
                           "} : in JSON text: " + json.toString());
}

void verifyJsonObjectType(const Json& json, const std::string& name, int version) {
  verifyJsonObjectType(json, name, std::vector<int>{version});
}

}  // namespace ravix
