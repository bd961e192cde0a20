// The lookahead metadata of a wake-word detection: a typed JSON object
// (versions 0 to 3) that keeps every member it does not know, and its blob
// form: a text header, the gzip-compressed JSON and an optional keyword
// fingerprint blob.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {
namespace lookaheadmetadata {

constexpr uint64_t EARLIEST_SUPPORTED_LOOKAHEAD_BLOB_JSON_VERSION = 0;
constexpr uint64_t LOOKAHEAD_BLOB_JSON_VERSION = 3;

class RAVIX_API LookaheadMetadata {
 public:
  using Ptr = boost::shared_ptr<LookaheadMetadata>;

  LookaheadMetadata();

  // Known members by their JSON name, each held in its record type's value
  // (floats rounded to 32 bits, 32-bit integers truncated); absent when
  // not set.
  bool has(const std::string& name) const { return members_.count(name) != 0; }
  Json::Ptr get(const std::string& name) const;
  void setString(const std::string& name, const std::string& value);
  void setUInt64(const std::string& name, uint64_t value);
  void setInt32(const std::string& name, int32_t value);
  void setFloat(const std::string& name, float value);
  void setDouble(const std::string& name, double value);
  void setJson(const std::string& name, const Json::Ptr& value);
  void clear(const std::string& name) { members_.erase(name); }

  uint64_t jsonObjectVersion = LOOKAHEAD_BLOB_JSON_VERSION;
  // Client data: written as "client_" + each member's name.
  Json::Ptr clientData;
  // A keyword fingerprint blob, carried as bytes.
  std::vector<uint8_t> fingerprintPayload;
  // Members this reader did not take.
  Json::Ptr unknownMembers;

  Json::Ptr toJson() const;
  static Ptr fromJson(const Json::Ptr& json);
  std::vector<uint8_t> toBlob() const;
  static Ptr fromBlob(const uint8_t* pBlob, size_t length);

 private:
  std::map<std::string, Json::Ptr> members_;
};

RAVIX_API bool isLookaheadMetadataBlob(const uint8_t* pBlob, size_t length);
RAVIX_API void parseBlobHeader(const uint8_t* pBlob, size_t length, size_t& headerLength, size_t& jsonSize,
                               size_t& fingerprintSize);
RAVIX_API void copyMember(Json& destination, const Json& source, const std::string& name);

}  // namespace lookaheadmetadata
}  // namespace ravix
