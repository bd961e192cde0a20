/*
 * Turns a binary metadata blob into a JSON document. Three formats are tried in turn: the fixed
 * layout that starts with a magic marker, the lookahead format, then the node tree; a blob that
 * none of them claims raises an exception. The fixed layout is read through one cursor that moves
 * forward with each read, so the order of the reads is the layout itself and can't be changed
 * without misreading what follows.
 */
#include "ravix/litemetadata/metadata_blob.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ravix/litemetadata/metadata.h"
#include "ravix/lookaheadmetadata/lookahead_metadata.h"
#include "ravix/system/system_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

using litemetadata::readBytesFromBlob;
using litemetadata::readStringFromBlob;

constexpr int16_t kFirstVersion = 1;
constexpr int16_t kLastVersion = 3;
// From this version on a score is two 32-bit integers instead of one 32-bit float, so a wrong
// choice here shifts the fields after it by four bytes.
constexpr int16_t kFixedPointVersion = 2;
constexpr int16_t kDetectionTypeVersion = 3;
// Past these a float is 0 or infinite anyway; ldexp takes an int.
constexpr int64_t kMinScale = -1024;
constexpr int64_t kMaxScale = 1024;
constexpr uint8_t kBigEndian = 1;

// Reads the fixed-layout fields in order; numbers after the endianness byte
// follow it.
class WwmdReader {
 public:
  // The end is the last byte of the blob, not one past it, which is why the caller passes blob +
  // size - 1.
  WwmdReader(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) {}

  template <typename T>
  T number(bool reversed) {
    T value{};
    at_ = readBytesFromBlob(at_, &value, sizeof value, reversed, end_);
    return value;
  }
  template <typename T>
  T number() { return number<T>(reversed_); }
  std::string text() {
    std::string value;
    at_ = readStringFromBlob(at_, value, end_);
    return value;
  }
  // A float, or in fixed-point blobs a mantissa and an exponent.
  double score(bool fixedPoint) {
    if (!fixedPoint) return number<float>();
    const auto mantissa = number<int32_t>();
    const auto exponent = number<int32_t>();
    // Negated in 64 bits: a blob's exponent may be the most negative int.
    const int64_t scale = -static_cast<int64_t>(exponent);
    // A mantissa of 12345 with exponent 10 gives 12345 * 2^-10 = 12.0556640625. The clamp must
    // come before the narrowing to int, as 2147483648, the negated lowest exponent, does not fit
    // an int.
    const int clamped = static_cast<int>(std::max<int64_t>(kMinScale, std::min<int64_t>(kMaxScale, scale)));
    return std::ldexp(static_cast<float>(mantissa), clamped);
  }
  // Takes effect on later reads only, so it must run before the first number() call without an
  // argument.
  void setReversed(bool reversed) { reversed_ = reversed; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  bool reversed_ = false;
};

std::string detectionTypeName(uint8_t code) {
  if (const char* name = litemetadata::kwDetectionTypeName(code)) return name;
  // An unknown code does not stop the read; its raw value survives only in this log line.
  util::logMessage(util::LOG_WARN, "WARNING Unknown kwDetectionType reported from ravix_lite device, raw value = " +
                                       std::to_string(code).substr(0, 4));
  return "Unknown";
}

Json::Ptr readWwmd(const uint8_t* afterId, const uint8_t* blob, int size) {
  WwmdReader reader(afterId, blob + size - 1);
  // Version and endianness are read with an explicit false, since the byte order of the other
  // numbers isn't known until both have been read.
  const auto version = reader.number<int16_t>(false);
  if (version < kFirstVersion || version > kLastVersion) {
    RAVIX_THROW_AT(format("Error: MetadataBlob deserialize: unknown version %d", version));
  }
  const auto endianness = reader.number<uint8_t>(false);
  if (endianness > kBigEndian) {
    RAVIX_THROW_AT(format("Error: MetadataBlob deserialize: unknown endianness %d", endianness));
  }
  reader.setReversed(endianness == kBigEndian);
  const bool fixedPoint = version >= kFixedPointVersion;

  auto json = Json::newObject();
  Json::writeObjectType(*json, "rxl_wakeword_metadata", version);
  // Each read gets its own statement because C++ doesn't fix the order in which the arguments of
  // one call are evaluated.
  json->addString("engineVersion", reader.text());
  json->addString("wwModelReleaseName", reader.text());
  json->addMember("kwSampleStartIndex", Json::newInt64(reader.number<int64_t>()));
  json->addMember("kwSampleEndIndex", Json::newInt64(reader.number<int64_t>()));
  json->addString("kwName", reader.text());
  json->addDouble("kwFirstStageScore", reader.score(fixedPoint));
  json->addDouble("kwSecondStageScore", reader.score(fixedPoint));
  json->addDouble("kwFirstStageActiveThreshold", reader.score(fixedPoint));
  json->addDouble("kwSecondStageActiveThreshold", reader.score(fixedPoint));
  auto metrics = json->addObject("deviceMetrics");
  metrics->addMember("ravix_latency_msec", Json::newInt64(reader.number<int32_t>()));
  metrics->addMember("total_uptime_msec", Json::newInt64(reader.number<int64_t>()));
  metrics->addMember("time_since_last_ww_msec", Json::newInt64(reader.number<int64_t>()));
  metrics->addMember("num_lfbe_out_of_bound_events", Json::newInt64(reader.number<int64_t>()));
  if (version == kDetectionTypeVersion) {
    json->addString("kwDetectionType", detectionTypeName(reader.number<uint8_t>()));
  }
  return json;
}

}  // namespace

Json::Ptr MetadataBlob::deserialize(const uint8_t* blob, int size) {
  if (const uint8_t* afterId = litemetadata::hasMetadataMagic(blob, size)) return readWwmd(afterId, blob, size);
  if (lookaheadmetadata::isLookaheadMetadataBlob(blob, static_cast<size_t>(size))) {
    return lookaheadmetadata::LookaheadMetadata::fromBlob(blob, static_cast<size_t>(size))->toJson();
  }
  if (litemetadata::detectMetadataType(blob, size)) {
    litemetadata::MetadataNode tree;
    litemetadata::parseMetadataNode(blob, size, tree);
    auto json = Json::newObject();
    litemetadata::metadataTreeToJson(std::move(tree), *json);
    return json;
  }
  throw std::runtime_error("Given metadata blob did not have expected header");
}

}  // namespace ravix
