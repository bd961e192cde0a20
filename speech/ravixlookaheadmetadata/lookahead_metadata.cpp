/*
 * Converts a wake-word record between its in-memory members, a typed JSON object and a binary
 * blob. Reading a blob validates the text header, decompresses and parses the JSON, sorts its
 * members into known, client and unknown ones, and then copies the fingerprint bytes. Writing runs
 * the other way and pads the result. One field table drives both directions: it gives each known
 * member its conversion and the object version from which it is recognised. Whatever the reader
 * does not take stays in the unknown members and is written out again, so newer data survives a
 * round trip.
 */
#include "ravix/lookaheadmetadata/lookahead_metadata.h"

#include <boost/make_shared.hpp>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "ravix/system/files.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace lookaheadmetadata {
namespace {

const char* const kTypeName = "ravix_lookahead_metadata";
const char* const kIdJson = "JSON_GZ";
const char* const kIdJsonAndFp = "JSON_GZ_AND_FP";
const char* const kClientPrefix = "client_";
const char* const kMalformed = "Lookahead metadata blob is malformed or has the wrong size.";
// The shortest complete header: "JSON_GZ" and its zero byte take 8 bytes, a one-digit size and its
// zero byte take 2.
constexpr size_t kMinimumBlob = 10;
constexpr size_t kBlobAlignment = 8;

// Selects the conversion in readTyped and writeTyped. The clamped kinds differ from plain FLOAT on
// writing, where infinities become the largest finite value because JSON has no notation for
// infinity.
enum class Kind { STRING, UINT64, INT32, FLOAT_CLAMPED, DOUBLE_CLAMPED, FLOAT, JSON, STRING_LIST, FP_MATCH, SPECULATIVE };

// `version` is the lowest object version at which fromJson takes the member; in an older object it
// stays among the unknown members. `required` makes fromJson fetch the member without first
// testing that it is there. Writing consults neither of them.
struct Field {
  const char* name;
  Kind kind;
  uint64_t version;
  bool required;
};

// Members in table order; groups are checked separately.
const Field kFields[] = {
    {"ravixVersion", Kind::STRING, 1, false},
    {"kwSampleStartIndex", Kind::UINT64, 1, true},
    {"kwSampleEndIndex", Kind::UINT64, 1, true},
    {"kwName", Kind::STRING, 1, true},
    {"kwDetectionType", Kind::STRING, 1, true},
    {"kwHmmScore", Kind::FLOAT_CLAMPED, 1, true},
    {"kwClassificationScore", Kind::FLOAT_CLAMPED, 1, true},
    {"cmsSampleIndex", Kind::UINT64, 1, false},
    {"cmsWindowCount", Kind::FLOAT_CLAMPED, 1, false},
    {"cmsWindowSums", Kind::STRING, 1, false},
    {"cmsWindowSumOfSquares", Kind::STRING, 1, false},
    {"cmsWindowNumFrames", Kind::DOUBLE_CLAMPED, 3, false},
    {"deviceMetricRavixLatencyMsec", Kind::UINT64, 3, false},
    {"deviceMetrics", Kind::JSON, 3, false},
    {"kwStats", Kind::JSON, 3, false},
    {"clientProperties", Kind::JSON, 3, false},
    {"kwActiveThreshold", Kind::FLOAT_CLAMPED, 3, false},
    {"kwSensitivityValue", Kind::INT32, 3, false},
    {"lfbeOutOfBoundsIndex", Kind::UINT64, 3, false},
    {"lfbeOutOfBoundsFeature", Kind::STRING, 3, false},
    {"ravixBuildUUID", Kind::STRING, 3, false},
    {"wwModelChecksum", Kind::STRING, 3, false},
    {"activeKeywords", Kind::STRING_LIST, 3, false},
    {"fingerprintMatchInfo", Kind::FP_MATCH, 3, false},
    {"watermarkMatchInfo", Kind::JSON, 3, false},
    {"erle", Kind::JSON, 3, false},
    {"pastStrongFps", Kind::JSON, 3, false},
    {"audioMetadataDuringDetection", Kind::JSON, 3, false},
    {"prevKwMaxScore", Kind::FLOAT, 3, false},
    {"prevKwReportedScore", Kind::FLOAT, 3, false},
    {"prevKwSampleEndIndex", Kind::UINT64, 3, false},
    {"kwSampleDetectionIndex", Kind::UINT64, 3, false},
    {"speculativeDetection", Kind::SPECULATIVE, 3, false},
    {"speculationCountSinceLastDetection", Kind::UINT64, 3, false},
};

// Members present only all together (the first names the group).
const std::vector<std::vector<const char*>> kGroups = {
    {"cmsSampleIndex", "cmsWindowCount", "cmsWindowSums", "cmsWindowSumOfSquares"},
    {"lfbeOutOfBoundsIndex", "lfbeOutOfBoundsFeature"},
    {"prevKwMaxScore", "prevKwReportedScore", "prevKwSampleEndIndex"},
};

// Replaces the two infinities and nothing else; NaN and finite values come back unchanged.
double clampTo(double value, double largest) {
  if (value == std::numeric_limits<double>::infinity()) return largest;
  if (value == -std::numeric_limits<double>::infinity()) return -largest;
  return value;
}

// Widening to double is exact, so the value keeps its 32-bit rounding: 0.1f is stored as about
// 0.100000001.
Json::Ptr floatValue(float value) { return Json::newDouble(static_cast<double>(value)); }
// Stores the number both as a double and as a 64-bit integer. The double loses exactness above
// 2^53, and a value above the signed maximum keeps its bit pattern in the integer, so 2^64 - 1 is
// held there as -1.
Json::Ptr uint64Value(uint64_t value) {
  auto json = boost::make_shared<Json>();
  json->setNumber(static_cast<double>(value), static_cast<int64_t>(value));
  return json;
}

// Reads one member with its record type; wrong types raise the JSON layer's errors.
Json::Ptr readTyped(const Json& member, Kind kind);

// Builds a new object from the eight members named here. Other members inside the source object
// are not kept, because fromJson removes the whole source object once it has been read.
Json::Ptr readFingerprintMatch(const Json& in) {
  auto out = Json::newObject();
  // Any nonzero number is normalised to 1.
  out->addInt("strongMatch", in.getMember("strongMatch")->asInt64() != 0 ? 1 : 0);
  out->addString("fingerprintUUID", in.getMember("fingerprintUUID")->getString());
  out->addInt("frameOffset", static_cast<int32_t>(in.getMember("frameOffset")->asInt64()));
  out->addMember("matchBER", floatValue(in.getMember("matchBER")->asFloat()));
  out->addMember("matchDeltaFromThreshold", floatValue(in.getMember("matchDeltaFromThreshold")->asFloat()));
  out->addInt("numMatchedFrames", static_cast<int32_t>(in.getMember("numMatchedFrames")->asInt64()));
  out->addString("fingerprintDatabaseChecksum",
                 in.hasMember("fingerprintDatabaseChecksum") ? in.getMember("fingerprintDatabaseChecksum")->getString()
                                                             : "");
  // Optional, with 0 as the default. Just the low 16 bits are kept, so 65537 becomes 1.
  out->addInt("enableType", in.hasMember("enableType")
                                ? static_cast<uint16_t>(in.getMember("enableType")->asInt64())
                                : 0);
  return out;
}

// Like readFingerprintMatch, keeps just the members named here: two 32-bit floats and three 64-bit
// offsets, all fetched without a presence test.
Json::Ptr readSpeculative(const Json& in) {
  auto out = Json::newObject();
  out->addMember("score", floatValue(in.getMember("score")->asFloat()));
  out->addMember("threshold", floatValue(in.getMember("threshold")->asFloat()));
  for (const char* name : {"startSampleOffset", "endSampleOffset", "detectionSampleOffset"}) {
    out->addInt64(name, in.getMember(name)->asInt64());
  }
  return out;
}

Json::Ptr readTyped(const Json& member, Kind kind) {
  switch (kind) {
    case Kind::STRING: return Json::newString(member.getString());
    case Kind::UINT64: return uint64Value(member.asUInt64());
    // Going through uint32_t keeps the low 32 bits: 4294967295 becomes -1.
    case Kind::INT32: return Json::newInt64(static_cast<int32_t>(static_cast<uint32_t>(member.asInt64())));
    case Kind::FLOAT_CLAMPED:
    case Kind::FLOAT: return floatValue(static_cast<float>(member.asDouble()));
    case Kind::DOUBLE_CLAMPED: return Json::newDouble(member.asDouble());
    // A deep copy, so the record does not share this value with the JSON it was read from.
    case Kind::JSON: return member.deepCopy();
    case Kind::STRING_LIST: {
      auto list = Json::newArray();
      for (const auto& e : member.elements()) list->appendString(e->getString());
      return list;
    }
    case Kind::FP_MATCH: return readFingerprintMatch(member);
    case Kind::SPECULATIVE: return readSpeculative(member);
  }
  // Each Kind returns above; this is reached only for a value outside the enum.
  return nullptr;
}

// Returns a new value or a deep copy in each case, so changing the written JSON does not change
// the record's typed members.
Json::Ptr writeTyped(const Json::Ptr& value, Kind kind) {
  if (kind == Kind::FLOAT_CLAMPED || kind == Kind::FP_MATCH) {
    if (kind == Kind::FLOAT_CLAMPED) return Json::newDouble(clampTo(value->asDouble(), std::numeric_limits<float>::max()));
    auto copy = value->deepCopy();
    // Both members are read without a presence test, so an object stored through setJson under
    // this kind has to carry them. The replacement is done on the copy.
    for (const char* name : {"matchBER", "matchDeltaFromThreshold"}) {
      const double v = copy->getMember(name)->asDouble();
      copy->removeMember(name);
      copy->addDouble(name, clampTo(v, std::numeric_limits<float>::max()));
    }
    return copy;
  }
  if (kind == Kind::DOUBLE_CLAMPED) return Json::newDouble(clampTo(value->asDouble(), std::numeric_limits<double>::max()));
  return value->deepCopy();
}

// Returns a pointer into the static table, or null for a name that is not listed. fromJson
// dereferences the result directly, so each name in kGroups must also appear in kFields.
const Field* findField(const std::string& name) {
  for (const auto& field : kFields) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

// Accepts an optional sign followed by decimal digits, so "+7" and "007" both give 7, while "",
// "-", " 7" and "7x" fail. `value` may already have been overwritten when the range test fails.
bool isWholeNumber(const std::string& text, long& value) {
  if (text.empty()) return false;
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  // strtol reports overflow through errno but does not reset it on success, so an earlier error
  // would otherwise look like a failure here.
  errno = 0;
  value = std::strtol(text.c_str(), nullptr, 10);
  return errno == 0 && value >= INT_MIN && value <= INT_MAX;
}

// The text up to the next zero byte at `at`, which moves past that byte.
bool readField(const uint8_t* p, size_t n, size_t& at, std::string& text) {
  // Searches just the bytes that remain. When there is no zero byte left, `text` and `at` are
  // unchanged; a zero byte right at `at` gives an empty field and moves on by one.
  const void* zero = at < n ? std::memchr(p + at, 0, n - at) : nullptr;
  if (!zero) return false;
  const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p);
  text.assign(reinterpret_cast<const char*>(p + at), end - at);
  at = end + 1;
  return true;
}

// Reads one decimal size field and moves `at` past it. Zero is rejected, which fits toBlob: it
// writes a fingerprint size only when there are fingerprint bytes.
size_t readSize(const uint8_t* p, size_t n, size_t& at, const char* what) {
  std::string text;
  if (!readField(p, n, at, text)) throw std::runtime_error(kMalformed);
  long value = 0;
  if (!isWholeNumber(text, value) || value < 1) {
    throw std::runtime_error(std::string("Lookahead metadata blob ") + what +
                             " size header field contains invalid value: '" + text + "'");
  }
  return static_cast<size_t>(value);
}

}  // namespace

// Starts with an empty object for unknown members, while clientData stays null until it is set or
// client members are read.
LookaheadMetadata::LookaheadMetadata() : unknownMembers(Json::newObject()) {}

// Hands out the stored pointer itself, not a copy, so changes made through it reach the record.
Json::Ptr LookaheadMetadata::get(const std::string& name) const {
  const auto found = members_.find(name);
  return found == members_.end() ? nullptr : found->second;
}

// The setters replace an earlier value and do not check the name or type against kFields. A name
// outside that table is stored and can be fetched, but toJson does not write it.
void LookaheadMetadata::setString(const std::string& name, const std::string& value) {
  members_[name] = Json::newString(value);
}
void LookaheadMetadata::setUInt64(const std::string& name, uint64_t value) { members_[name] = uint64Value(value); }
void LookaheadMetadata::setInt32(const std::string& name, int32_t value) { members_[name] = Json::newInt64(value); }
void LookaheadMetadata::setFloat(const std::string& name, float value) { members_[name] = floatValue(value); }
void LookaheadMetadata::setDouble(const std::string& name, double value) { members_[name] = Json::newDouble(value); }
// Keeps the caller's pointer without copying, so later changes to that object show up in the
// record.
void LookaheadMetadata::setJson(const std::string& name, const Json::Ptr& value) { members_[name] = value; }

// Writes the type name and version, then known members in table order, then client members, then
// unknown ones. Known members are written whenever they are set, even if their table version is
// above jsonObjectVersion.
Json::Ptr LookaheadMetadata::toJson() const {
  if (!(jsonObjectVersion >= EARLIEST_SUPPORTED_LOOKAHEAD_BLOB_JSON_VERSION &&
        jsonObjectVersion <= LOOKAHEAD_BLOB_JSON_VERSION)) {
    RAVIX_THROW_AT(
        "assertion \"data.jsonObjectVersion >= EARLIEST_SUPPORTED_LOOKAHEAD_BLOB_JSON_VERSION && "
        "data.jsonObjectVersion <= LOOKAHEAD_BLOB_JSON_VERSION\" failed");
  }
  auto out = Json::newObject();
  Json::writeObjectType(*out, kTypeName, static_cast<int>(jsonObjectVersion));
  for (const auto& field : kFields) {
    const auto value = get(field.name);
    if (value) out->addMember(field.name, writeTyped(value, field.kind));
  }
  if (clientData && clientData->isObject()) {
    for (const auto& member : clientData->members()) out->addMember(kClientPrefix + member.first, member.second);
  }
  // Unknown members come last so that known and client members win. A clash can arise when a
  // version 1 object leaves "kwStats" unknown and the caller then sets it: the set value is
  // written and the old one is logged and skipped.
  if (unknownMembers && unknownMembers->isObject()) {
    for (const auto& member : unknownMembers->members()) {
      if (out->hasMember(member.first)) {
        util::logMessage(util::LOG_ERROR, "Unexpected duplicate metadata json field: " + member.first);
        continue;
      }
      out->addMember(member.first, member.second);
    }
  }
  return out;
}

// Works by elimination: every member starts out as unknown, and each one recognised is moved out.
// An exception along the way discards the partly filled record.
LookaheadMetadata::Ptr LookaheadMetadata::fromJson(const Json::Ptr& json) {
  const std::string name = json->getMember("object_type_name")->getString();
  if (name != kTypeName) {
    throw std::runtime_error(std::string("Lookahead metadata blob has invalid json object name. Expecting: ") +
                             kTypeName + " Got: " + name);
  }
  // Read as signed, so that a negative version is caught before the conversion to uint64_t below.
  const int64_t version = json->getMember("object_type_version")->asInt64();
  if (version < 0 || version > static_cast<int64_t>(LOOKAHEAD_BLOB_JSON_VERSION)) {
    throw std::runtime_error(
        "Lookahead metadata blob has invalid json object version. Earliest supported version: 0 Highest supported "
        "version: 3 Got: " +
        std::to_string(version));
  }
  auto record = boost::make_shared<LookaheadMetadata>();
  record->jsonObjectVersion = static_cast<uint64_t>(version);
  // The moves below remove members, so they work on a copy and leave the caller's JSON intact.
  record->unknownMembers = json->deepCopy();
  record->unknownMembers->removeMember("object_type_name");
  record->unknownMembers->removeMember("object_type_version");
  auto& unknown = *record->unknownMembers;
  // Converts before removing, since the typed value is built from the member still held in
  // `unknown`.
  auto take = [&](const Field& field) {
    record->members_[field.name] = readTyped(*unknown.getMember(field.name), field.kind);
    unknown.removeMember(field.name);
  };
  for (const auto& group : kGroups) {
    const Field& head = *findField(group.front());
    // The first member's version decides for the whole group, so members of one group need the
    // same version in kFields.
    if (head.version > record->jsonObjectVersion) continue;
    bool all = true;
    bool any = false;
    for (const char* member : group) {
      all = all && unknown.hasMember(member);
      any = any || unknown.hasMember(member);
    }
    // The previous-keyword group needs its first member only; then the rest are required.
    const bool headOnly = std::string(group.front()) == "prevKwMaxScore";
    // An incomplete group is not an error. With "cmsSampleIndex" present but "cmsWindowSums"
    // absent, nothing of that group is taken and its members stay unknown.
    if (headOnly ? unknown.hasMember(group.front()) : all) {
      for (const char* member : group) take(*findField(member));
    }
    (void)any;
  }
  for (const auto& field : kFields) {
    // Each table entry has version 1 or higher, so a version 0 object yields no known members and
    // its required ones are not demanded.
    if (field.version > record->jsonObjectVersion || record->members_.count(field.name)) continue;
    bool grouped = false;
    for (const auto& group : kGroups) {
      for (const char* member : group) grouped = grouped || std::string(member) == field.name;
    }
    // Keeps a member of an incomplete group from being taken on its own.
    if (grouped) continue;
    if (field.required || unknown.hasMember(field.name)) take(field);
  }
  // In versions 0 and 1 the prefixed members stay unknown, and toJson writes them back under their
  // full names.
  if (record->jsonObjectVersion >= 2) {
    // Names are collected first because removing members while iterating over them would disturb
    // the loop.
    std::vector<std::string> clientNames;
    for (const auto& member : unknown.members()) {
      if (member.first.compare(0, std::strlen(kClientPrefix), kClientPrefix) == 0) clientNames.push_back(member.first);
    }
    if (!clientNames.empty()) record->clientData = Json::newObject();
    for (const auto& clientName : clientNames) {
      // Drops the prefix that toJson puts back: "client_mode" is stored as "mode".
      record->clientData->addMember(clientName.substr(std::strlen(kClientPrefix)), unknown.getMember(clientName));
      unknown.removeMember(clientName);
    }
  }
  return record;
}

// Lays out the id, the compressed size and, if there are fingerprint bytes, their size, each ended
// by a zero byte; then the compressed JSON, the fingerprint and zero padding.
std::vector<uint8_t> LookaheadMetadata::toBlob() const {
  const std::string text = toJson()->toString();
  const auto packed = compressGzipBuffer(std::vector<char>(text.begin(), text.end()));
  const bool withFp = !fingerprintPayload.empty();
  std::string header = withFp ? kIdJsonAndFp : kIdJson;
  header += '\0';
  header += std::to_string(packed.size());
  header += '\0';
  if (withFp) {
    header += std::to_string(fingerprintPayload.size());
    header += '\0';
  }
  std::vector<uint8_t> blob(header.begin(), header.end());
  blob.insert(blob.end(), packed.begin(), packed.end());
  blob.insert(blob.end(), fingerprintPayload.begin(), fingerprintPayload.end());
  // Rounds up to a multiple of 8. An 8-byte id field, "101" with its zero byte and 101 compressed
  // bytes make 113, padded to 120. The header sizes do not count the padding.
  blob.resize((blob.size() + kBlobAlignment - 1) / kBlobAlignment * kBlobAlignment, 0);
  return blob;
}

// Finds where the parts lie without decompressing anything: the JSON starts at headerLength and
// the fingerprint directly after it. The outputs are meaningful only if the call returns normally,
// as some are set before the last check.
void parseBlobHeader(const uint8_t* pBlob, size_t length, size_t& headerLength, size_t& jsonSize,
                     size_t& fingerprintSize) {
  RAVIX_ASSERT(pBlob);
  if (length < kMinimumBlob) {
    throw std::runtime_error("Lookahead metadata blob must be at least of size: 10. Received size: " +
                             std::to_string(length));
  }
  size_t at = 0;
  std::string id;
  if (!readField(pBlob, length, at, id)) throw std::runtime_error(kMalformed);
  const bool withFp = id == kIdJsonAndFp;
  if (!withFp && id != kIdJson) {
    throw std::runtime_error(std::string("Lookahead metadata blob does not begin with a known id. Expected one of: [") +
                             kIdJson + ", " + kIdJsonAndFp + "]");
  }
  jsonSize = readSize(pBlob, length, at, "json");
  fingerprintSize = withFp ? readSize(pBlob, length, at, "fingerprint") : 0;
  headerLength = at;
  // Subtracts step by step instead of adding the sizes, so no sum can overflow; the second
  // difference is evaluated only when the first test has shown that it cannot wrap. Surplus bytes
  // are accepted, which lets padding through.
  if (length - headerLength < jsonSize || length - headerLength - jsonSize < fingerprintSize) {
    throw std::runtime_error(kMalformed);
  }
}

LookaheadMetadata::Ptr LookaheadMetadata::fromBlob(const uint8_t* pBlob, size_t length) {
  size_t headerLength = 0, jsonSize = 0, fingerprintSize = 0;
  parseBlobHeader(pBlob, length, headerLength, jsonSize, fingerprintSize);
  Json::Ptr json;
  // Decompression and parse errors get a common message here. fromJson is called outside the
  // block, so its own messages reach the caller unchanged.
  try {
    const char* start = reinterpret_cast<const char*>(pBlob + headerLength);
    const auto plain = decompressGzipBuffer(std::vector<char>(start, start + jsonSize));
    json = Json::parse(std::string(plain.begin(), plain.end()));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Lookahead metadata pBlob has invalid json payload. Exception: ") + e.what());
  }
  auto record = fromJson(json);
  if (fingerprintSize > 0) {
    try {
      const uint8_t* fp = pBlob + headerLength + jsonSize;
      // The bytes are copied without being decoded, so the record does not depend on the caller's
      // buffer afterwards.
      record->fingerprintPayload.assign(fp, fp + fingerprintSize);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("Lookahead metadata pBlob has invalid fingerprint payload. Exception: ") +
                               e.what());
    }
  }
  return record;
}

// Looks at the id alone, so true does not promise that parseBlobHeader accepts the blob: the 8
// bytes of "JSON_GZ" and its zero pass here but are below its minimum of 10.
bool isLookaheadMetadataBlob(const uint8_t* pBlob, size_t length) {
  if (!pBlob) return false;
  // The shorter id is a prefix of the longer one, and the zero byte at index 7 tells them apart.
  // The length is tested before that byte is read.
  if (length > 7 && pBlob[7] == 0 && std::memcmp(pBlob, kIdJson, 7) == 0) return true;
  return length > 14 && pBlob[14] == 0 && std::memcmp(pBlob, kIdJsonAndFp, 14) == 0;
}

// Passes on the source's member pointer without a deep copy.
void copyMember(Json& destination, const Json& source, const std::string& name) {
  destination.addMember(name, source.getMember(name));
}

}  // namespace lookaheadmetadata
}  // namespace ravix
