/*
 * Reads typed values out of JSON configuration objects and reports failures by key. The parser
 * object gathers problems: its reads record a missing or mistyped key and leave the target as it
 * was, so one pass can report several errors, and nothing is thrown until throwIfErrors is called
 * after the last read. The static readers keep no state and throw at the first conversion that
 * fails. The free functions at the end follow a key to a further JSON file and build frame stacker
 * records, and they treat an absent key as a normal case.
 */
#include "ravix/config/json_config_parser.h"

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/system/json_files.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

// There is no general body, so a type can be read only if it has a specialisation below.
template <typename T>
T Convert(const Json& value);
template <>
std::string Convert<std::string>(const Json& value) {
  return value.getString();
}
template <>
uint32_t Convert<uint32_t>(const Json& value) {
  return value.asUnsigned();
}
template <>
uint64_t Convert<uint64_t>(const Json& value) {
  return value.asUInt64();
}
template <>
int32_t Convert<int32_t>(const Json& value) {
  return value.asInt();
}
template <>
int64_t Convert<int64_t>(const Json& value) {
  return value.asInt64();
}
template <>
float Convert<float>(const Json& value) {
  return value.asFloat();
}
template <>
bool Convert<bool>(const Json& value) {
  return value.asBool();
}

template <typename T>
T Member(const Json& object, const std::string& key) {
  // The lookup stays outside the try block, so only a failed conversion gets the "Conversion of
  // value" text.
  const JsonPtr member = object.getMember(key);
  try {
    return Convert<T>(*member);
  } catch (const std::logic_error& e) {
    // Exceptions derived from std::logic_error arrive here too and leave as a plain
    // std::logic_error; other kinds pass through unchanged.
    throw std::logic_error("Conversion of value for key \"" + key + "\" failed: " + e.what());
  }
}

}  // namespace

// The assertion tests the member because the parameter has already been moved from.
JsonConfigParser::JsonConfigParser(JsonPtr json) : mJson(std::move(json)) { RAVIX_ASSERT(mJson); }

void JsonConfigParser::getString(const std::string& key, std::string& out) {
  if (!mJson->hasMember(key)) {
    mErrors.addError({{}, key, "JSON key was not found."});
    return;
  }
  try {
    out = mJson->getMember(key)->getString();
  } catch (const std::exception& error) {
    mErrors.addError({{}, key, error.what()});
  }
}

void JsonConfigParser::getPath(const std::string& key, std::string& out, const std::string& baseDir) {
  std::string value;
  // Errors from earlier reads may already be recorded, so success is judged by the count not
  // growing during this read. On failure the caller's path stays untouched.
  const size_t before = mErrors.errors().size();
  getString(key, value);
  if (mErrors.errors().size() == before) out = resolvePathRelativeTo(baseDir, value);
}

// Only absence is optional: a key that is present but not a string is still recorded as an error
// by getPath.
void JsonConfigParser::getOptionalPath(const std::string& key, std::string& out, const std::string& baseDir) {
  if (mJson->hasMember(key)) getPath(key, out, baseDir);
}

// Throws a copy, so the parser keeps its recorded errors. Values read before this call may still
// be the caller's initial ones.
void JsonConfigParser::throwIfErrors() const {
  if (hasErrors()) throw mErrors;
}

std::string JsonConfigParser::getString(const Json& object, const std::string& key) {
  return Member<std::string>(object, key);
}
uint32_t JsonConfigParser::getUnsigned(const Json& object, const std::string& key) {
  return Member<uint32_t>(object, key);
}
int32_t JsonConfigParser::getLong(const Json& object, const std::string& key) { return Member<int32_t>(object, key); }
float JsonConfigParser::getFloat(const Json& object, const std::string& key) { return Member<float>(object, key); }
bool JsonConfigParser::getBool(const Json& object, const std::string& key) { return Member<bool>(object, key); }

template <typename T>
T JsonConfigParser::getOrDefault(const Json& object, const std::string& key, const T& fallback) {
  // The fallback covers a missing key only; a present value that fails to convert throws.
  if (!object.hasMember(key)) return fallback;
  return Member<T>(object, key);
}

template <typename T>
std::vector<T> JsonConfigParser::getArray(const Json& object, const std::string& key) {
  const JsonPtr member = object.getMember(key);
  if (!member->isArray()) {
    throw std::logic_error("Conversion of array for key \"" + key + "\" failed. Expected Array but got " +
                           std::to_string(static_cast<int>(member->kind())));
  }
  std::vector<T> values;
  try {
    // One element that fails to convert rejects the whole array, and the message names the key but
    // not the element's position.
    for (const JsonPtr& element : member->elements()) values.push_back(Convert<T>(*element));
  } catch (const std::logic_error& e) {
    throw std::logic_error("Conversion of array for key \"" + key + "\" failed: " + e.what());
  }
  return values;
}

// The template bodies live in this file, so other sources can use only the types listed here. A
// new type needs a line here and a Convert specialisation.
template RAVIX_API std::string JsonConfigParser::getOrDefault(const Json&, const std::string&, const std::string&);
template RAVIX_API uint32_t JsonConfigParser::getOrDefault(const Json&, const std::string&, const uint32_t&);
template RAVIX_API uint64_t JsonConfigParser::getOrDefault(const Json&, const std::string&, const uint64_t&);
template RAVIX_API int32_t JsonConfigParser::getOrDefault(const Json&, const std::string&, const int32_t&);
template RAVIX_API int64_t JsonConfigParser::getOrDefault(const Json&, const std::string&, const int64_t&);
template RAVIX_API float JsonConfigParser::getOrDefault(const Json&, const std::string&, const float&);
template RAVIX_API bool JsonConfigParser::getOrDefault(const Json&, const std::string&, const bool&);
template RAVIX_API std::vector<float> JsonConfigParser::getArray(const Json&, const std::string&);
template RAVIX_API std::vector<uint32_t> JsonConfigParser::getArray(const Json&, const std::string&);
template RAVIX_API std::vector<std::string> JsonConfigParser::getArray(const Json&, const std::string&);

JsonPtr getMemberOrWarn(const JsonPtr& object, const std::string& key) {
  if (object->hasMember(key)) return object->getMember(key);
  util::logMessage(util::LOG_WARN, "keyword " + key + " does not exist");
  return JsonPtr();
}

// A missing key and an empty file name both give a null pointer, so callers must test the result
// before using it.
JsonPtr readJsonFileNamedBy(const JsonPtr& object, const std::string& key, const std::string& configDir) {
  const JsonPtr member = getMemberOrWarn(object, key);
  if (!member) return JsonPtr();
  const std::string name = member->getString();
  if (name.empty()) return JsonPtr();
  return readJson(boost::filesystem::path(resolvePathRelativeTo(configDir, name)));
}

// Without a "feature_stacker" object, or without its keys, both contexts stay 0 and the window is
// the single current frame.
boost::shared_ptr<FrameStackerConfig> makeFrameStackerConfig(const JsonPtr& object) {
  uint32_t left = 0;
  uint32_t right = 0;
  if (const JsonPtr stacker = getMemberOrWarn(object, "feature_stacker")) {
    left = JsonConfigParser::getOrDefault<uint32_t>(*stacker, "fe.feat.stack_left", 0u);
    right = JsonConfigParser::getOrDefault<uint32_t>(*stacker, "fe.feat.stack_right", 0u);
  }
  return boost::make_shared<FrameStackerConfig>(
      makeFrameStackerRecord(static_cast<int32_t>(left), static_cast<int32_t>(right)));
}

FrameStackerConfig makeFrameStackerRecord(int32_t left, int32_t right, int32_t dimensions, int32_t stackingDimension) {
  FrameStackerConfig config;
  config.leftContext = left;
  config.rightContext = right;
  // The 1 counts the current frame: 3 frames to the left and 2 to the right give a window of 6.
  config.windowSize = left + right + 1;
  config.inputDimension = dimensions;
  config.stackingDimension = stackingDimension;
  return config;
}

}  // namespace ravix
