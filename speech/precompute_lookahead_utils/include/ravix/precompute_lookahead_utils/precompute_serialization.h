// The precompute object: one JSON text carrying a recorded lookahead map
// between a serialization run and later decoding runs. Its writer (version 2),
// the document readers of versions 1 and 2, and the file loader that streams
// the text and falls back to the document readers.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <rapidjson/document.h>

#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization_map.h"
#include "ravix_export.h"

namespace ravix {

namespace PrecomputeSerializationTypes {
constexpr const char* OBJECT_TYPE_NAME = "precompute_map_object";
constexpr const char* PRECOMPUTE_MAP = "precompute_map";
constexpr const char* STATIC_LM_SUBFSTS_INFO = "static_lm_subfsts_info";
}  // namespace PrecomputeSerializationTypes

// Writes the version 2 text of the recorded map, then a line end.
RAVIX_API void writePrecomputeMap(std::ostream& out, const PrecomputeSerializationMapWrapper& map);

RAVIX_API void checkPrecomputeObjectType(const rapidjson::Value& document, const std::string& expectedName,
                                         int expectedVersion);
RAVIX_API void checkPrecomputeChecksum(const std::string& memberName, const std::string& fileChecksum,
                                       const std::string& staticChecksum);

// Reads a parsed precompute document after checking it against the static
// model; nothing is kept of a document that fails.
class RAVIX_API PrecomputeMapJsonReader {
 public:
  int getVersion() const { return mVersion; }
  virtual void read(boost::shared_ptr<PrecomputeRuntimeMap>& result, const rapidjson::Value& document,
                    const std::string& staticHclChecksum, const std::vector<LmSubfstInfo>& staticLmSubfsts) = 0;
  virtual ~PrecomputeMapJsonReader();
  virtual uint64_t getGKey(const rapidjson::Value& entry) const = 0;

  void buildMap(boost::shared_ptr<PrecomputeRuntimeMap>& result, const rapidjson::Value& mapArray) const;

 protected:
  explicit PrecomputeMapJsonReader(int version) : mVersion(version) {}

 private:
  int mVersion;
};

class RAVIX_API PrecomputeMapJsonReaderVersion1 : public PrecomputeMapJsonReader {
 public:
  PrecomputeMapJsonReaderVersion1() : PrecomputeMapJsonReader(1) {}
  void read(boost::shared_ptr<PrecomputeRuntimeMap>& result, const rapidjson::Value& document,
            const std::string& staticHclChecksum, const std::vector<LmSubfstInfo>& staticLmSubfsts) override;
  uint64_t getGKey(const rapidjson::Value& entry) const override;
};

class RAVIX_API PrecomputeMapJsonReaderVersion2 : public PrecomputeMapJsonReader {
 public:
  PrecomputeMapJsonReaderVersion2() : PrecomputeMapJsonReader(2) {}
  void read(boost::shared_ptr<PrecomputeRuntimeMap>& result, const rapidjson::Value& document,
            const std::string& staticHclChecksum, const std::vector<LmSubfstInfo>& staticLmSubfsts) override;
  uint64_t getGKey(const rapidjson::Value& entry) const override;
};

// Loads one precompute file for the precompute data cache: streaming first,
// the document readers when that fails.
class RAVIX_API PrecomputeCacheReader {
 public:
  using Registry = std::map<std::string, boost::shared_ptr<PrecomputeData>>;
  struct Result {
    boost::shared_ptr<PrecomputeData> value;
    uint64_t costBytes = 0;
    std::string unit;
  };

  PrecomputeCacheReader(std::string path, std::string staticHclChecksum, const std::vector<LmSubfstInfo>* staticLmSubfsts,
                        Registry* registry, std::mutex* registryMutex);

  Result operator()() const;

 private:
  std::string mPath;
  std::string mStaticHclChecksum;
  const std::vector<LmSubfstInfo>* mStaticLmSubfsts;
  Registry* mRegistry;
  std::mutex* mRegistryMutex;
};

// Reads with the document method alone (the loader's fallback).
RAVIX_API PrecomputeData readPrecomputeDocument(std::istream& in, const std::string& path,
                                                const std::string& staticHclChecksum,
                                                const std::vector<LmSubfstInfo>& staticLmSubfsts);

// The DEBUG statistics line logged after a map is built.
RAVIX_API std::string precomputeMapStatistics(const PrecomputeRuntimeMap& map);

}  // namespace ravix
