// Typed reads of one member of a configuration JSON object, failing with
// the key in the message, the object-type check every configuration file
// passes, and the small lookups the sub-configuration readers share.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix/config/fe_config_records.h"
#include "ravix/system/json_files.h"
#include "ravix/util/json.h"
#include "ravix/util/json_object_type.h"
#include "ravix_export.h"

namespace ravix {

using JsonPtr = boost::shared_ptr<Json>;

class RAVIX_API JsonConfigParser {
 public:
  // The collecting form: lookups in one object record their errors (a
  // missing key as "JSON key was not found.", a wrong type as the
  // conversion's text) and reading goes on; throwIfErrors raises them
  // together. A null object fails the assertion "mJson".
  explicit JsonConfigParser(JsonPtr json);
  void getString(const std::string& key, std::string& out);
  // The string resolved against `baseDir` (resolvePathRelativeTo).
  void getPath(const std::string& key, std::string& out, const std::string& baseDir);
  // An absent key leaves `out` (its default) as it is; a present one is
  // read and resolved as getPath does.
  void getOptionalPath(const std::string& key, std::string& out, const std::string& baseDir);
  bool hasErrors() const { return !mErrors.errors().empty(); }
  void throwIfErrors() const;

  // A missing key fails with the member access's "JSON Object does not
  // contain item named '<key>'"; a logic error of the conversion becomes
  // "Conversion of value for key \"<key>\" failed: <what>".
  static std::string getString(const Json& object, const std::string& key);
  static uint32_t getUnsigned(const Json& object, const std::string& key);
  static int32_t getLong(const Json& object, const std::string& key);
  static float getFloat(const Json& object, const std::string& key);
  static bool getBool(const Json& object, const std::string& key);
  // The default when the key is absent, else as above.
  template <typename T>
  static T getOrDefault(const Json& object, const std::string& key, const T& fallback);
  // "Conversion of array for key \"<key>\" failed. Expected Array but got
  // <kind>" for a member that is not an array.
  template <typename T>
  static std::vector<T> getArray(const Json& object, const std::string& key);

 private:
  JsonPtr mJson;
  ConfigParseException mErrors;
};

// The member, or null after "keyword <key> does not exist" at WARN.
RAVIX_API JsonPtr getMemberOrWarn(const JsonPtr& object, const std::string& key);
// The JSON of the file a string member names, resolved against `configDir`;
// null for an absent member or an empty name.
RAVIX_API JsonPtr readJsonFileNamedBy(const JsonPtr& object, const std::string& key, const std::string& configDir);
// From the object's "feature_stacker" ("fe.feat.stack_left" and
// "fe.feat.stack_right", 0 when absent): never null.
RAVIX_API boost::shared_ptr<FrameStackerConfig> makeFrameStackerConfig(const JsonPtr& object);

}  // namespace ravix
