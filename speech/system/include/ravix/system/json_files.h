// JSON documents in files and streams, and the exception through which the
// configuration readers report every fault with its key path.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <istream>
#include <list>
#include <ostream>
#include <stdexcept>
#include <string>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

RAVIX_API boost::shared_ptr<Json> readJson(std::istream& in);
RAVIX_API boost::shared_ptr<Json> readJson(const boost::filesystem::path& path);
RAVIX_API void writeJson(std::ostream& out, const boost::shared_ptr<Json>& json, bool pretty);
RAVIX_API void writeJson(const boost::filesystem::path& path, const boost::shared_ptr<Json>& json, bool pretty);
// One compact record per line, flushed at once.
RAVIX_API void writeJsonRecord(const boost::shared_ptr<std::ostream>& out, const boost::shared_ptr<Json>& json);

class RAVIX_API ConfigParseException : public std::invalid_argument {
 public:
  struct KeyPathElement {
    std::string name;
    int index;
  };
  struct Error {
    std::list<KeyPathElement> keyPath;
    std::string key;
    std::string message;
  };

  ConfigParseException();
  ConfigParseException(const ConfigParseException& other);
  const char* what() const noexcept override { return message_.c_str(); }
  void addError(const Error& error);
  void prefixKeyPath(const KeyPathElement& element);
  void merge(ConfigParseException& other);
  void formatMessage(std::ostream& out) const;
  const std::list<Error>& errors() const { return errors_; }

 private:
  void recompose();
  std::list<Error> errors_;
  std::string message_;
};

using JsonPtr = boost::shared_ptr<Json>;

RAVIX_API void getJsonMemberWithFallback(const JsonPtr& object, const std::string& key, JsonPtr& out,
                                         const std::list<JsonPtr>& fallbacks, ConfigParseException& errors);
RAVIX_API bool getOptionalJsonMember(const JsonPtr& object, const std::string& key, JsonPtr& out,
                                     ConfigParseException& errors);
RAVIX_API bool getOptionalJsonString(const JsonPtr& object, const std::string& key, std::string& out,
                                     ConfigParseException& errors);
RAVIX_API bool getOptionalPathMember(const JsonPtr& object, const std::string& key, std::string& out,
                                     const std::string& baseDirectory, ConfigParseException& errors);
RAVIX_API void requireJsonField(const JsonPtr& object, const std::string& key, std::string& out,
                                const std::string& baseDirectory, const std::string& reportName,
                                ConfigParseException& errors);
RAVIX_API void requireJsonMember(const JsonPtr& object, const std::string& key, JsonPtr& out,
                                 const std::string& reportName, ConfigParseException& errors);
RAVIX_API void requireJsonKey(ConfigParseException& errors, const Json& object, const std::string& key,
                              const std::string& reportName);

// A path-valued field of a table-driven reader; the base directory is kept
// by reference and must outlive the description.
struct RAVIX_API PathFieldSpec {
  PathFieldSpec(std::string key, std::string* destination, const std::string& baseDirectory);
  std::string key;
  std::string* destination;
  boost::function<std::string(const std::string&)> convert;
};

}  // namespace ravix
