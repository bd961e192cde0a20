#include "ravix/system/json_files.h"

#include <boost/bind/bind.hpp>
#include <iterator>
#include <sstream>

#include "ravix/system/files.h"
#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

const char* const kHeading = "Error(s) during parse of config";

void recordMissing(ConfigParseException& errors, const std::string& key, const std::string& reportName) {
  errors.addError({{}, reportName, key + " is missing."});
  throw ConfigParseException(errors);
}

}  // namespace

boost::shared_ptr<Json> readJson(std::istream& in) {
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Json::parse(text);
}

boost::shared_ptr<Json> readJson(const boost::filesystem::path& path) { return readJson(*read(path, std::ios::in)); }

void writeJson(std::ostream& out, const boost::shared_ptr<Json>& json, bool pretty) {
  out << (pretty ? json->toStyledString() : json->toString());
}

void writeJson(const boost::filesystem::path& path, const boost::shared_ptr<Json>& json, bool pretty) {
  auto out = write(path, false, std::ios::out | std::ios::trunc);
  writeJson(*out, json, pretty);
  out->flush();
  if (!*out) throw std::runtime_error("failed to write JSON to file " + path.string());
}

void writeJsonRecord(const boost::shared_ptr<std::ostream>& out, const boost::shared_ptr<Json>& json) {
  *out << json->toString() << std::endl;
}

ConfigParseException::ConfigParseException() : std::invalid_argument(kHeading), message_(kHeading) {}

ConfigParseException::ConfigParseException(const ConfigParseException& other)
    : std::invalid_argument(other), errors_(other.errors_), message_(other.message_) {}

void ConfigParseException::addError(const Error& error) {
  errors_.push_back(error);
  recompose();
}

void ConfigParseException::prefixKeyPath(const KeyPathElement& element) {
  for (auto& error : errors_) error.keyPath.push_front(element);
  recompose();
}

void ConfigParseException::merge(ConfigParseException& other) {
  errors_.splice(errors_.end(), other.errors_);
  other.recompose();
  recompose();
}

void ConfigParseException::formatMessage(std::ostream& out) const {
  out << kHeading << ":" << std::endl;
  for (const auto& error : errors_) {
    for (const auto& element : error.keyPath) out << '"' << element.name << '"' << "[" << element.index << "].";
    out << '"' << error.key << '"' << ' ' << error.message << std::endl;
  }
}

void ConfigParseException::recompose() {
  std::ostringstream text;
  formatMessage(text);
  message_ = text.str();
}

void getJsonMemberWithFallback(const JsonPtr& object, const std::string& key, JsonPtr& out,
                               const std::list<JsonPtr>& fallbacks, ConfigParseException& errors) {
  const Json* source = object && object->hasMember(key) ? object.get() : nullptr;
  for (auto it = fallbacks.rbegin(); !source && it != fallbacks.rend(); ++it) {
    if (*it && (*it)->hasMember(key)) source = it->get();
  }
  if (!source) return;
  try {
    out = source->getMember(key);
  } catch (const std::exception& e) {
    errors.addError({{}, key, e.what()});
  }
}

bool getOptionalJsonMember(const JsonPtr& object, const std::string& key, JsonPtr& out,
                           ConfigParseException& errors) {
  if (!object->hasMember(key)) return false;
  try {
    out = object->getMember(key);
  } catch (const std::exception& e) {
    errors.addError({{}, key, e.what()});
  }
  return true;
}

bool getOptionalJsonString(const JsonPtr& object, const std::string& key, std::string& out,
                           ConfigParseException& errors) {
  if (!object->hasMember(key)) return false;
  const auto member = object->getMember(key);
  if (!member || !member->isString()) {
    errors.addError({{}, key, "is not a string."});
    throw ConfigParseException(errors);
  }
  out = member->getString();
  return true;
}

bool getOptionalPathMember(const JsonPtr& object, const std::string& key, std::string& out,
                           const std::string& baseDirectory, ConfigParseException& errors) {
  std::string text;
  const bool present = getOptionalJsonString(object, key, text, errors);
  out = resolvePathRelativeTo(baseDirectory, text);
  return present;
}

void requireJsonField(const JsonPtr& object, const std::string& key, std::string& out,
                      const std::string& baseDirectory, const std::string& reportName, ConfigParseException& errors) {
  if (!getOptionalPathMember(object, key, out, baseDirectory, errors)) recordMissing(errors, key, reportName);
}

void requireJsonMember(const JsonPtr& object, const std::string& key, JsonPtr& out, const std::string& reportName,
                       ConfigParseException& errors) {
  if (!getOptionalJsonMember(object, key, out, errors)) recordMissing(errors, key, reportName);
}

void requireJsonKey(ConfigParseException& errors, const Json& object, const std::string& key,
                    const std::string& reportName) {
  if (!object.hasMember(key)) recordMissing(errors, key, reportName);
}

PathFieldSpec::PathFieldSpec(std::string key, std::string* destination, const std::string& baseDirectory)
    : key(std::move(key)),
      destination(destination),
      convert([&baseDirectory](const std::string& text) { return resolvePathRelativeTo(baseDirectory, text); }) {}

}  // namespace ravix
