// The recogniser callback: the one object through which a recognition
// reaches its client. The recognition context calls the operations below;
// the engine's procedural interface implements them. Records whose layout
// belongs to the client interface are declared here and completed there.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ravix/fstext/supplemental_fst.h"
#include "ravix/fstext/supplemental_record.h"
#include "ravix_export.h"

namespace ravix {

class Json;
// The static model's supplemental-model compatibility, told to the client
// with each request for supplemental models.
struct SupplementalModelCompatibilityInfo {
  int64_t major = 0;
  int64_t minor = 0;
};
// One frame's feature vector for the client: the values and their count.
struct PerFrameFeatureRecord {
  enum ElementType : int32_t { FLOAT = 0 };
  uint32_t numFeatures = 0;
  const float* values = nullptr;
  int32_t type = FLOAT;
};
struct EnumeratedResultInternal;
struct NttResultInternal;
struct AcousticEventResultInternal;

// An acoustic fingerprint for the client: the configuration text, the
// sample range it covers and its serialized form.
struct FingerprintResultInternal {
  std::string config;
  uint64_t firstSample = 0;
  uint64_t lastSample = 0;
  std::vector<uint8_t> fingerprint;
};
struct Stage1Result;

// A tensor the client returns for a stored-tensor request: its values,
// outermost dimension first, and its shape when it knows one.
struct TensorArtifactData {
  std::vector<float> values;
  boost::optional<std::vector<int32_t>> shape;
};

// The client's embedding record: a buffer and its length.
struct EmbeddingRecord {
  const void* data = nullptr;
  uint64_t size = 0;
};

struct ZqmsMetadataPair {
  const char* key;
  const char* value;
};

// The client API's directedness decision: 0 ACCEPT, 1 DEFER, 2 REJECT.
struct DirectednessDecisionData {
  int32_t decision = 0;
  int64_t sampleIndex = 0;
};

using Pronunciation = std::vector<std::pair<std::string, int>>;

class RAVIX_API RecognizerCallbackAbc {
 public:
  virtual ~RecognizerCallbackAbc();
  virtual void log(int level, const std::string& text) = 0;
  virtual int supplementalModelRequest(const std::vector<std::string>& ids,
                                       const SupplementalModelCompatibilityInfo& compatibility,
                                       std::vector<std::string>& outIds, std::vector<std::string>& outNamespaces,
                                       std::vector<std::vector<uint8_t>>& outBlobs) = 0;
  virtual int embedding(EmbeddingRecord& embedding) = 0;
  virtual void metrics(const boost::shared_ptr<Json>& json) = 0;
  virtual void decodeEvent(int type, const boost::shared_ptr<Json>& json) = 0;
  virtual void perFrameFeatures(const std::string& recognitionId, const PerFrameFeatureRecord& features,
                                int count) = 0;
  virtual void structuredResult(const std::string& recognitionId, const boost::shared_ptr<Json>& json,
                                int32_t utteranceIndex, int32_t kind) = 0;
  virtual void enumeratedResult(const EnumeratedResultInternal& result, int resultType) = 0;
  virtual void naturalTurnTaking(const NttResultInternal& result) = 0;
  virtual void zqmsMetric(const char* sourceName, const char* dataPointName, const char* dataPointValue,
                          const ZqmsMetadataPair* metadata, int metadataCount) = 0;
  virtual void asrZqmsMetrics(const char* recognitionId, const std::unordered_map<std::string, uint64_t>& values,
                              bool flag) = 0;
  virtual void directednessDecision(const std::string& recognitionId, DirectednessDecisionData decision,
                                    const std::string& text) = 0;
  virtual void backlogEvent(int a, int b, int c) = 0;
  virtual void acousticEvent(const AcousticEventResultInternal& result) = 0;
  virtual void jsonData(const std::string& recognitionId, const std::string& name,
                        const boost::shared_ptr<Json>& json, bool a, bool b) = 0;
  virtual void fingerprintResult(const FingerprintResultInternal& result) = 0;
  virtual void arbitrationJson(const boost::shared_ptr<Json>& json) = 0;
  // The client's stored FST of that name; none when it has none.
  virtual boost::optional<SupplementalFstAndVersionTpl> storedFst(const std::string& name) = 0;
  virtual std::vector<Pronunciation> storedPron(const std::string& name) = 0;
  virtual boost::shared_ptr<const DynamicFstMap> storedDfm(const std::string& name) = 0;
  virtual void stage1Result(const Stage1Result& result) = 0;
  virtual void nnluResult(const boost::shared_ptr<Json>& json) = 0;
  virtual void partialDecoderFeatureLog(const std::string& recognitionId, const std::string& name,
                                        const boost::shared_ptr<Json>& json) = 0;
  virtual boost::shared_ptr<const TensorArtifactData> storedTensor(const std::string& name) = 0;
  virtual std::string splitbenchValue(const std::string& name) = 0;
  virtual bool testInjectionEnabled() = 0;
  virtual void testInjection(const boost::shared_ptr<const Json>& json) = 0;
};

// The process-wide decode-event callback version (1 or 2; 1 until set).
RAVIX_API int RavixApi_GetDecodeEventCallbackVersion();
RAVIX_API void setDecodeEventCallbackVersion(int version);

}  // namespace ravix
