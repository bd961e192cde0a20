// Checked access to the members of a parsed precompute document: a member
// that is missing or of another type is a clear error, never an abort.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>

#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"

namespace ravix {
namespace precompute_json {

[[noreturn]] inline void badMember(const std::string& name, const char* expected) {
  throw std::runtime_error("precompute object member '" + name + "' is missing or not " + expected);
}

inline void requireObject(const rapidjson::Value& value, const std::string& name) {
  if (!value.IsObject()) badMember(name, "an object");
}

inline const rapidjson::Value& member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) badMember(name, "in an object");
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd()) badMember(name, "present");
  return found->value;
}

inline rapidjson::Value::ConstArray array(const rapidjson::Value& value, const char* name) {
  if (!value.IsArray()) badMember(name, "an array");
  return value.GetArray();
}

inline std::string stringMember(const rapidjson::Value& object, const char* name) {
  const auto& value = member(object, name);
  if (!value.IsString()) badMember(name, "a string");
  return std::string(value.GetString(), value.GetStringLength());
}

inline int64_t int64Member(const rapidjson::Value& object, const char* name) {
  const auto& value = member(object, name);
  if (value.IsInt64()) return value.GetInt64();
  if (value.IsUint64()) return static_cast<int64_t>(value.GetUint64());
  badMember(name, "an integer");
}

inline int32_t int32Member(const rapidjson::Value& object, const char* name) {
  const auto& value = member(object, name);
  if (!value.IsInt()) badMember(name, "a 32-bit integer");
  return value.GetInt();
}

inline double numberMember(const rapidjson::Value& object, const char* name) {
  const auto& value = member(object, name);
  if (!value.IsNumber()) badMember(name, "a number");
  return value.GetDouble();
}

// The all-ones key marks empty buckets of the runtime map and cannot be stored.
inline void refuseReservedKey(const PrecomputeKey& key) {
  const uint64_t allOnes = std::numeric_limits<uint64_t>::max();
  if (key.first != allOnes || key.second != allOnes) return;
  throw std::runtime_error("Error parsing Runtime Label Reachable map: reserved key: s_hcl " +
                           std::to_string(key.first) + " s_g_root " + std::to_string(key.second));
}

// "0x" then lowercase or uppercase hexadecimal digits, the whole text.
inline uint64_t parseHexDigits(const std::string& hexKey) {
  const std::string digits = hexKey.substr(2);
  if (digits.empty() || digits.size() > 16 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw std::runtime_error("Could not interpret GKey field as hexadecimal: " + hexKey);
  }
  return std::stoull(digits, nullptr, 16);
}

uint64_t parseHexGKey(const std::string& hexKey);

// Checks one sub-FST listed in a file against the static model and takes it
// off the list of those still expected.
inline void checkParsedSubfst(std::map<std::string, LmSubfstInfo>& expected, const LmSubfstInfo& parsed) {
  const auto found = expected.find(parsed.name);
  if (found == expected.end()) {
    throw std::runtime_error("Could not find subfst json file " + parsed.name + " in subfst info set");
  }
  if (found->second.checksum != parsed.checksum) {
    throw std::runtime_error("Invalid checksum " + found->second.checksum + " detected for subfst json file " +
                             parsed.name + ", expected " + parsed.checksum);
  }
  if (found->second.replaceFstIndex != parsed.replaceFstIndex) {
    throw std::runtime_error("Invalid replace fst index " + std::to_string(found->second.replaceFstIndex) +
                             " for subfst json file " + parsed.name + ", expected " +
                             std::to_string(parsed.replaceFstIndex));
  }
  expected.erase(found);
}

}  // namespace precompute_json
}  // namespace ravix
