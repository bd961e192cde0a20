/*
 * Turns recorded lookahead statistics into one JSON object and loads such objects back into a
 * runtime map with its index. A load starts in PrecomputeCacheReader's call operator, which first
 * streams the file through a SAX handler and, if that fails, opens it again and parses it as a
 * whole document. The document path picks a reader by object_type_version; that reader checks the
 * checksums against the static model before buildMap fills the map. A finished load is entered in
 * the shared registry under the caller's mutex, so a failed one leaves no entry there.
 */
#include "ravix/precompute_lookahead_utils/precompute_serialization.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <boost/make_shared.hpp>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "buffered_json_stream.h"
#include "precompute_json_access.h"
#include "ravix/precompute_lookahead_utils/precompute_sax_json_parser.h"
#include "ravix/system/files.h"
#include "ravix/util/clocks.h"
#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {
// Must match the layout that entryText and subfstText produce, because readPrecomputeDocument
// selects the reader by this number: version 2 means a hex g_fst_id_and_state per entry and a list
// of static sub-FSTs.
constexpr int kWrittenVersion = 2;
constexpr int kLevelWarn = 3;
constexpr int kLevelDebug = 5;
constexpr const char* kGRootName = "g_root";

// Gives lower-case hex without padding, so 255 becomes "0xff". As a string the key keeps its full
// 64 bits; a JSON number can lose low bits above 2^53 in parsers that store numbers as doubles.
std::string hexKey(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// Infinity has no JSON form: the largest finite float with its sign stands in.
double writtenWeight(float weight) {
  if (std::isinf(weight)) {
    // Float's maximum, not double's: buildMap narrows the number to float again, and this value
    // survives that as a finite weight.
    const double largest = std::numeric_limits<float>::max();
    return weight > 0 ? largest : -largest;
  }
  return weight;
}

std::string entryText(const PrecomputeKey& key, const PrecomputeSerializationEntry& entry) {
  Json object;
  object.setObject({});
  // The first key half is an int widened with its sign, and its low 32 bits give that int back: -1
  // is stored as 0xffffffffffffffff, cut to 0xffffffff and written as -1. buildMap widens it again
  // to the same key.
  object.addInt("s_hcl", static_cast<int32_t>(static_cast<uint32_t>(key.first)));
  object.addString("g_fst_id_and_state", hexKey(key.second));
  object.addDouble("weight", writtenWeight(entry.weight));
  object.addUInt("count", entry.count);
  object.addInt("fst_begin_arc", entry.firstArc);
  object.addUInt("number_of_reached_path", entry.numberOfReachedPaths);
  object.addInt("total_time_spent_in_reach_microseconds",
                static_cast<int32_t>(static_cast<uint32_t>(entry.totalMicroseconds)));
  return object.toString();
}

std::string subfstText(const LmSubfstInfo& info) {
  Json object;
  object.setObject({});
  object.addString("subfst_name", info.name);
  object.addString("checksum", info.checksum);
  object.addInt("replace_fst_index", static_cast<int32_t>(info.replaceFstIndex));
  return object.toString();
}

// Deeper than any precompute object; rapidjson's writer recurses per level.
constexpr size_t kMaxShownDepth = 64;

// Walks the tree with its own stack, since a recursive depth check could itself overflow on deep
// input. The root is level 1 and scalars count too, so [[1]] reaches level 3 and a limit of 2
// refuses it.
bool deeperThan(const rapidjson::Value& root, size_t limit) {
  std::vector<std::pair<const rapidjson::Value*, size_t>> pending{{&root, 1}};
  while (!pending.empty()) {
    const auto next = pending.back();
    pending.pop_back();
    if (next.second > limit) return true;
    if (next.first->IsArray()) {
      for (const auto& element : next.first->GetArray()) pending.push_back({&element, next.second + 1});
    } else if (next.first->IsObject()) {
      for (const auto& member : next.first->GetObject()) pending.push_back({&member.value, next.second + 1});
    }
  }
  return false;
}

// The documents are parsed iteratively, so nesting too deep for the recursive writer can get this
// far. The depth test therefore has to come before Accept.
std::string compactText(const rapidjson::Value& value) {
  if (deeperThan(value, kMaxShownDepth)) return "(a document nested too deeply to show)";
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The last sub-FST named g_root wins if several match; with none the result is empty, which the
// version 1 reader asserts against.
std::string gRootChecksumOf(const std::vector<LmSubfstInfo>& staticLmSubfsts) {
  std::string checksum;
  for (const auto& info : staticLmSubfsts) {
    if (info.name == kGRootName) checksum = info.checksum;
  }
  return checksum;
}

// Returns a fresh map that the version 2 reader uses as its checklist. Names must be unique:
// without the assertion a second sub-FST of the same name would overwrite the first, which would
// then go unchecked.
std::map<std::string, LmSubfstInfo> staticSubfstsByName(const std::vector<LmSubfstInfo>& lmSubfstsInfoVec) {
  std::map<std::string, LmSubfstInfo> lmSubfstInfoMap;
  for (size_t i = 0; i < lmSubfstsInfoVec.size(); ++i) {
    RAVIX_ASSERT(lmSubfstInfoMap.find(lmSubfstsInfoVec[i].name) == lmSubfstInfoMap.end());
    lmSubfstInfoMap[lmSubfstsInfoVec[i].name] = lmSubfstsInfoVec[i];
  }
  return lmSubfstInfoMap;
}

}  // namespace

void writePrecomputeMap(std::ostream& out, const PrecomputeSerializationMapWrapper& map) {
  Json header;
  header.setObject({});
  Json::writeObjectType(header, PrecomputeSerializationTypes::OBJECT_TYPE_NAME, kWrittenVersion);
  header.addInt("number_observed_states", static_cast<int32_t>(map.numberObservedStates()));
  header.addInt("number_observed_states_from_g_root", static_cast<int32_t>(map.numberObservedStatesFromGRoot()));
  header.addInt("number_pruned_entries", static_cast<int32_t>(map.numberPrunedEntries()));
  header.addString("hcl_checksum", map.hclChecksum());
  std::string precomputeJsonString = header.toString();
  RAVIX_ASSERT(!precomputeJsonString.empty());
  RAVIX_ASSERT(precomputeJsonString.back() == '}');
  // Reopens the finished header: {"a":1} becomes {"a":1, and the two arrays follow as further
  // members. The comma is valid only because the header has members; an empty object would give
  // "{,".
  precomputeJsonString.back() = ',';
  out << precomputeJsonString << "\"" << PrecomputeSerializationTypes::PRECOMPUTE_MAP << "\":[";
  // This copy is made under the map's lock, so recording threads are not held up while the entries
  // are formatted and written.
  const PrecomputeSerializationEntries entries = map.entries();
  const char* separator = "";
  for (const auto& entry : entries) {
    out << separator << entryText(entry.first, entry.second);
    separator = ",";
  }
  out << "],\"" << PrecomputeSerializationTypes::STATIC_LM_SUBFSTS_INFO << "\":[";
  separator = "";
  for (const auto& info : map.staticLmSubfsts()) {
    out << separator << subfstText(info);
    separator = ",";
  }
  out << "]}\n";
  out.flush();
}

void checkPrecomputeObjectType(const rapidjson::Value& document, const std::string& expectedName,
                               int expectedVersion) {
  // The order of the tests matters: rapidjson asserts when a member is looked up on a non-object
  // or a missing member is indexed, so the type and presence tests have to stand before the access
  // they guard.
  const bool matches = document.IsObject() && document.HasMember("object_type_name") &&
                       document["object_type_name"].IsString() &&
                       document["object_type_name"].GetString() == expectedName &&
                       document.HasMember("object_type_version") && document["object_type_version"].IsInt() &&
                       document["object_type_version"].GetInt() == expectedVersion;
  if (matches) return;
  throw std::runtime_error(std::string("expected:") + " object_type_name=" + expectedName +
                           " object_type_version=" + std::to_string(expectedVersion) +
                           " : in JSON text: " + compactText(document));
}

void checkPrecomputeChecksum(const std::string& memberName, const std::string& fileChecksum,
                             const std::string& staticChecksum) {
  if (fileChecksum == staticChecksum) return;
  throw std::runtime_error("Mismatched Checksum for " + memberName + " static model checksum " + staticChecksum +
                           " precompute object checksum " + fileChecksum);
}

std::string precomputeMapStatistics(const PrecomputeRuntimeMap& map) {
  const float loadFactor = static_cast<float>(map.size()) / static_cast<float>(map.bucket_count());
  std::ostringstream text;
  text << "Loaded precompute map with total number of entries [" << map.size() << "], bucket count ["
       << map.bucket_count() << "], load factor [" << loadFactor << "]. Size of each entry is ["
       << kPrecomputeBucketBytes << "].";
  return text.str();
}

PrecomputeMapJsonReader::~PrecomputeMapJsonReader() = default;

// Shared by both versions, which differ here only in getGKey. The map is filled locally and
// assigned to result in the last step, so an exception on a bad element leaves result as it was.
void PrecomputeMapJsonReader::buildMap(boost::shared_ptr<PrecomputeRuntimeMap>& result,
                                       const rapidjson::Value& mapArray) const {
  auto map = newPrecomputeRuntimeMap();
  for (const auto& element : precompute_json::array(mapArray, PrecomputeSerializationTypes::PRECOMPUTE_MAP)) {
    precompute_json::requireObject(element, "precompute_map element");
    const PrecomputeKey key(static_cast<uint64_t>(precompute_json::int64Member(element, "s_hcl")), getGKey(element));
    precompute_json::refuseReservedKey(key);
    // A repeated key is an error, since the file gives no rule for which of the two entries should
    // hold.
    if (map->count(key) != 0) {
      throw std::runtime_error("Error parsing Runtime Label Reachable map: duplicate keys: s_hcl " +
                               std::to_string(key.first) + " s_g_root " + std::to_string(key.second));
    }
    PrecomputeRuntimeData data;
    data.weight = static_cast<float>(precompute_json::numberMember(element, "weight"));
    data.numberOfReachedPaths = static_cast<uint32_t>(precompute_json::int32Member(element, "number_of_reached_path"));
    data.firstArc = precompute_json::int32Member(element, "fst_begin_arc");
    map->insert(std::make_pair(key, data));
  }
  util::logMessage(kLevelDebug, precomputeMapStatistics(*map));
  result = map;
}

// Version 1 files carry a single g_root_checksum, so just the sub-FST named g_root is compared.
// The checks come before buildMap, so a file of another model is refused before its entries are
// parsed.
void PrecomputeMapJsonReaderVersion1::read(boost::shared_ptr<PrecomputeRuntimeMap>& result,
                                           const rapidjson::Value& mapJson, const std::string& staticHclChecksum,
                                           const std::vector<LmSubfstInfo>& staticLmSubfsts) {
  checkPrecomputeObjectType(mapJson, PrecomputeSerializationTypes::OBJECT_TYPE_NAME, getVersion());
  const std::string gRootChecksum = gRootChecksumOf(staticLmSubfsts);
  RAVIX_ASSERT(!gRootChecksum.empty());
  checkPrecomputeChecksum("hcl_checksum", precompute_json::stringMember(mapJson, "hcl_checksum"), staticHclChecksum);
  checkPrecomputeChecksum("g_root_checksum", precompute_json::stringMember(mapJson, "g_root_checksum"), gRootChecksum);
  const char* PRECOMPUTE_MAP = PrecomputeSerializationTypes::PRECOMPUTE_MAP;
  RAVIX_ASSERT(mapJson.HasMember(PRECOMPUTE_MAP));
  buildMap(result, mapJson[PRECOMPUTE_MAP]);
}

// The number is the complete second half of the key; no sub-FST index is combined with it here. A
// negative number becomes its 64-bit two's complement pattern.
uint64_t PrecomputeMapJsonReaderVersion1::getGKey(const rapidjson::Value& entry) const {
  return static_cast<uint64_t>(precompute_json::int64Member(entry, "s_g_root"));
}

void PrecomputeMapJsonReaderVersion2::read(boost::shared_ptr<PrecomputeRuntimeMap>& result,
                                           const rapidjson::Value& mapJson, const std::string& staticHclChecksum,
                                           const std::vector<LmSubfstInfo>& staticLmSubfsts) {
  checkPrecomputeObjectType(mapJson, PrecomputeSerializationTypes::OBJECT_TYPE_NAME, getVersion());
  auto lmSubfstInfoMap = staticSubfstsByName(staticLmSubfsts);
  const auto& subfsts = precompute_json::member(mapJson, PrecomputeSerializationTypes::STATIC_LM_SUBFSTS_INFO);
  for (const auto& element : precompute_json::array(subfsts, PrecomputeSerializationTypes::STATIC_LM_SUBFSTS_INFO)) {
    LmSubfstInfo parsed;
    parsed.name = precompute_json::stringMember(element, "subfst_name");
    parsed.checksum = precompute_json::stringMember(element, "checksum");
    parsed.replaceFstIndex = static_cast<uint64_t>(precompute_json::int64Member(element, "replace_fst_index"));
    precompute_json::checkParsedSubfst(lmSubfstInfoMap, parsed);
  }
  // The map began with every static sub-FST, so this holds only if the elements above took all of
  // them out; a file that omits one fails here.
  RAVIX_ASSERT(lmSubfstInfoMap.size() == 0);
  checkPrecomputeChecksum("hcl_checksum", precompute_json::stringMember(mapJson, "hcl_checksum"), staticHclChecksum);
  RAVIX_ASSERT(mapJson.HasMember(PrecomputeSerializationTypes::PRECOMPUTE_MAP));
  buildMap(result, mapJson[PrecomputeSerializationTypes::PRECOMPUTE_MAP]);
}

// Reads back what hexKey wrote, such as "0x100000000000005" for index 1 and state 5.
uint64_t PrecomputeMapJsonReaderVersion2::getGKey(const rapidjson::Value& entry) const {
  return precompute_json::parseHexGKey(precompute_json::stringMember(entry, "g_fst_id_and_state"));
}

PrecomputeData readPrecomputeDocument(std::istream& in, const std::string& path, const std::string& staticHclChecksum,
                                      const std::vector<LmSubfstInfo>& staticLmSubfsts) {
  BufferedJsonStream stream(in);
  rapidjson::Document document;
  // The iterative flag keeps the parser's nesting state off the call stack, so a deeply nested
  // file cannot exhaust it.
  document.ParseStream<rapidjson::kParseIterativeFlag>(stream);
  if (document.HasParseError()) {
    throw std::runtime_error("Failed to parse precomputeObject JSON '" + path +
                             "': " + rapidjson::GetParseError_En(document.GetParseError()) + " (" +
                             std::to_string(static_cast<int>(document.GetParseError())) + ")");
  }
  // Read ahead of the full header check just to choose the reader, whose read then checks type
  // name and version together.
  const int version = precompute_json::int32Member(document, "object_type_version");
  boost::shared_ptr<PrecomputeMapJsonReader> reader;
  if (version == 2) {
    reader = boost::make_shared<PrecomputeMapJsonReaderVersion2>();
  } else if (version == 1) {
    reader = boost::make_shared<PrecomputeMapJsonReaderVersion1>();
  } else {
    throw std::runtime_error("Precompute map version " + std::to_string(version) + " is not supported.");
  }
  boost::shared_ptr<PrecomputeRuntimeMap> map;
  reader->read(map, document, staticHclChecksum, staticLmSubfsts);
  const int* precomputeMapVersion = &version;
  RAVIX_ASSERT(*precomputeMapVersion == reader->getVersion());
  PrecomputeData data;
  data.map = map;
  if (map) data.index = boost::make_shared<const PrecomputeRuntimeIndex>(map);
  data.version = version;
  return data;
}

// Owns its path and checksum but keeps plain pointers to the sub-FST list, the registry and the
// mutex. Those three must be non-null and must outlive the calls of operator().
PrecomputeCacheReader::PrecomputeCacheReader(std::string path, std::string staticHclChecksum,
                                             const std::vector<LmSubfstInfo>* staticLmSubfsts, Registry* registry,
                                             std::mutex* registryMutex)
    : mPath(std::move(path)),
      mStaticHclChecksum(std::move(staticHclChecksum)),
      mStaticLmSubfsts(staticLmSubfsts),
      mRegistry(registry),
      mRegistryMutex(registryMutex) {}

namespace {

// The streaming method; false after a parse error (an exception for every
// other failure).
bool readStreaming(const std::string& path, const std::string& staticHclChecksum,
                   const std::vector<LmSubfstInfo>* staticLmSubfsts, PrecomputeData& out) {
  auto in = readFile(path, std::ios::in);
  PrecomputeSaxJsonParser handler(staticHclChecksum, staticLmSubfsts);
  BufferedJsonStream stream(*in);
  rapidjson::Reader reader;
  // A handler callback that returns false also ends Parse with an error, so content rejected that
  // way reaches the caller as false, just like malformed JSON.
  if (reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError()) return false;
  out.version = handler.getPrecomputeMapVersion();
  boost::shared_ptr<PrecomputeRuntimeMap> map = handler.map();
  // A parse can succeed without the handler having made a map. An empty one stands in, because the
  // statistics, the index and the caller's cost figure need a map.
  if (!map) map = newPrecomputeRuntimeMap();
  if (!map) throw std::runtime_error("Precompute Map has not been created");
  util::logMessage(kLevelDebug, precomputeMapStatistics(*map));
  out.map = map;
  out.index = boost::make_shared<const PrecomputeRuntimeIndex>(map);
  return true;
}

}  // namespace

// Either way of failing in the streaming pass, false or an exception, leads to the document
// reader, whose own exceptions go to the caller. The registry is reached only after one of the two
// has succeeded.
PrecomputeCacheReader::Result PrecomputeCacheReader::operator()() const {
  util::Stopwatch stopwatch(true);
  PrecomputeData loaded;
  bool streamed = false;
  try {
    streamed = readStreaming(mPath, mStaticHclChecksum, mStaticLmSubfsts, loaded);
  } catch (const std::exception& e) {
    util::logMessage(kLevelWarn, "Failed to read precompute cache file \"" + mPath +
                                     "\" using SAX read method, falling back to legacy reader. Exception was " +
                                     e.what());
  }
  if (!streamed) {
    auto in = readFile(mPath, std::ios::in);
    // The whole of loaded is replaced, which discards anything the failed pass had already set.
    loaded = readPrecomputeDocument(*in, mPath, mStaticHclChecksum, *mStaticLmSubfsts);
  }
  auto value = boost::make_shared<PrecomputeData>(loaded);
  {
    // The lock covers just the assignment, not the slow parsing, so loads of different files can
    // run side by side. A second load of the same path replaces the first value.
    std::lock_guard<std::mutex> lock(*mRegistryMutex);
    (*mRegistry)[mPath] = value;
  }
  util::logMessage(kLevelDebug,
                   "Loaded precompute data " + mPath + " in " + std::to_string(stopwatch.elapsedMsec()) + " msec");
  Result result;
  result.value = value;
  // The cost follows the buckets, not the entries: 100 entries in 256 buckets count as 256 times
  // kPrecomputeBucketBytes. Widening first makes the multiplication a 64-bit one.
  result.costBytes = static_cast<uint64_t>(value->map->bucket_count()) * kPrecomputeBucketBytes;
  result.unit = "bytes";
  return result;
}

}  // namespace ravix
