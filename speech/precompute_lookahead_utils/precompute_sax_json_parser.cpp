/*
 * Turns the reader's JSON events into a runtime map, one entry at a time, and checks the object
 * against the static model. Depth counters and the latest key tell where a scalar belongs: root
 * members are kept in mFirstLevel, map members go to the builder, sub-FST members go to
 * mParsedSubfsts. The first number in the map table creates reader and builder for the file's
 * version, so object_type_version has to come before it. Checksums and the sub-FST list are
 * compared when the root closes, so use the map only after the parse has ended without an
 * exception.
 */
#include "ravix/precompute_lookahead_utils/precompute_sax_json_parser.h"

#include <map>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "precompute_json_access.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization.h"
#include "ravix/util/located_error.h"

namespace ravix {

namespace {
constexpr const char* kGRootName = "g_root";

// A member the file did not have: the out-of-range error callers name.
const rapidjson::Value& firstLevelAt(const PrecomputeFirstLevelMembers& members, const std::string& name) {
  const auto found = members.find(name);
  // mapNumber catches this and rewords it when the version is the member not there yet.
  if (found == members.end()) throw std::out_of_range("unordered_map::at: key not found");
  return found->second;
}

std::string scalarText(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  // Integers are tested before IsNumber, which holds for them too: through GetDouble a 2 would
  // become "2.000000".
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  if (value.IsNumber()) return std::to_string(value.GetDouble());
  return "";
}

void checkObjectType(const PrecomputeFirstLevelMembers& members, int expectedVersion) {
  const auto& name = firstLevelAt(members, "object_type_name");
  const auto& version = firstLevelAt(members, "object_type_version");
  const bool matches = name.IsString() && scalarText(name) == PrecomputeSerializationTypes::OBJECT_TYPE_NAME &&
                       version.IsInt() && version.GetInt() == expectedVersion;
  if (matches) return;
  throw std::runtime_error(std::string("expected:") + " object_type_name=" +
                           PrecomputeSerializationTypes::OBJECT_TYPE_NAME +
                           " object_type_version=" + std::to_string(expectedVersion) + "; got: " +
                           " object_type_name=" + scalarText(name) + " object_type_version=" + scalarText(version));
}

void checkChecksum(const PrecomputeFirstLevelMembers& members, const std::string& memberName,
                   const std::string& staticValue) {
  // Going through text lets a checksum written as a number match as well: 123 in the file equals
  // the static "123".
  const std::string fileValue = scalarText(firstLevelAt(members, memberName));
  if (fileValue == staticValue) return;
  throw std::runtime_error("Mismatched checksum for '" + memberName + "'; static model checksum: '" + staticValue +
                           "', precompute object checksum: '" + fileValue + "'");
}

}  // namespace

PrecomputeMapSaxJsonReader::~PrecomputeMapSaxJsonReader() = default;

boost::shared_ptr<PrecomputeMapSaxJsonReader> PrecomputeMapSaxJsonReader::create(int version) {
  if (version == 1) return boost::make_shared<PrecomputeMapSaxJsonReaderVersion1>();
  if (version == 2) return boost::make_shared<PrecomputeMapSaxJsonReaderVersion2>();
  // The version comes from the file, so a format such as 3 ends here at the first map number,
  // before any entry is stored.
  throw std::runtime_error("Precompute map version " + std::to_string(version) + " is not supported.");
}

void PrecomputeMapSaxJsonReaderVersion1::validate(const PrecomputeFirstLevelMembers& firstLevel,
                                                  const std::vector<LmSubfstInfo>&,
                                                  const std::string& staticHclChecksum,
                                                  const std::vector<LmSubfstInfo>& staticLmSubfsts) const {
  checkObjectType(firstLevel, getVersion());
  std::string gRootChecksum;
  // If several entries carry the name, the last one counts; the assertion below covers a list
  // without it.
  for (const auto& info : staticLmSubfsts) {
    if (info.name == kGRootName) gRootChecksum = info.checksum;
  }
  RAVIX_ASSERT(!gRootChecksum.empty());
  checkChecksum(firstLevel, "hcl_checksum", staticHclChecksum);
  checkChecksum(firstLevel, "g_root_checksum", gRootChecksum);
}

uint64_t PrecomputeMapSaxJsonReaderVersion1::parseGKey(const std::string& text) const {
  try {
    // A negative state wraps: "-1" becomes the all-ones value. Together with an s_hcl of -1 that
    // is the map's empty key, which insertEntry refuses.
    return static_cast<uint64_t>(std::stoll(text, nullptr, 10));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Could not interpret GKey field as integer: ") + e.what());
  }
}

void PrecomputeMapSaxJsonReaderVersion2::validate(const PrecomputeFirstLevelMembers& firstLevel,
                                                  const std::vector<LmSubfstInfo>& parsedSubfsts,
                                                  const std::string& staticHclChecksum,
                                                  const std::vector<LmSubfstInfo>& lmSubfstsInfoVec) const {
  checkObjectType(firstLevel, getVersion());
  std::map<std::string, LmSubfstInfo> lmSubfstInfoMap;
  for (size_t i = 0; i < lmSubfstsInfoVec.size(); ++i) {
    // A repeated static name would overwrite the earlier entry in the map, and one of the two
    // would never be compared.
    RAVIX_ASSERT(lmSubfstInfoMap.find(lmSubfstsInfoVec[i].name) == lmSubfstInfoMap.end());
    lmSubfstInfoMap[lmSubfstsInfoVec[i].name] = lmSubfstsInfoVec[i];
  }
  // Each match is taken off the map, so a sub-FST listed twice in the file fails the second time
  // as not found.
  for (const auto& parsed : parsedSubfsts) precompute_json::checkParsedSubfst(lmSubfstInfoMap, parsed);
  // Anything left is a static sub-FST that the file did not list.
  RAVIX_ASSERT(lmSubfstInfoMap.size() == 0);
  checkChecksum(firstLevel, "hcl_checksum", staticHclChecksum);
}

uint64_t PrecomputeMapSaxJsonReaderVersion2::parseGKey(const std::string& text) const {
  // For example "0x200000000000005" is G FST index 2, state 5.
  return precompute_json::parseHexGKey(text);
}

PrecomputeMapBuilder::PrecomputeMapBuilder(boost::shared_ptr<PrecomputeMapSaxJsonReader> reader)
    : mMap(newPrecomputeRuntimeMap()), mReader(std::move(reader)), mVersion(mReader->getVersion()) {}

bool PrecomputeMapBuilder::complete() const {
  // The optionals are tested for presence, not value, so a weight of 0 or an arc of -1 completes
  // an entry too.
  if (!sHcl || !numberOfReachedPath || !weight || !fstBeginArc) return false;
  return mVersion == 1 ? static_cast<bool>(sGRoot) : static_cast<bool>(gFstIdAndState);
}

std::string PrecomputeMapBuilder::gKeyText() const {
  if (mVersion == 2) {
    if (!gFstIdAndState) throw std::runtime_error("Failed to provide GKey field: it's not parsed yet");
    return *gFstIdAndState;
  }
  if (mVersion == 1) {
    if (!sGRoot) throw std::runtime_error("Failed to provide GKey field: it's not parsed yet");
    // Back to text because parseGKey takes text for both versions.
    return std::to_string(*sGRoot);
  }
  throw std::runtime_error("Failed to provide GKey field: unsupported version '" + std::to_string(mVersion) + "'");
}

void PrecomputeMapBuilder::insertEntry() {
  const PrecomputeKey key(*sHcl, mReader->parseGKey(gKeyText()));
  // Has to come before count: a dense hash map may not be searched for its empty key.
  precompute_json::refuseReservedKey(key);
  // insert would silently keep the first entry of two with the same key, so duplicates are looked
  // for explicitly.
  if (mMap->count(key) != 0) {
    throw std::runtime_error("Error parsing Runtime Label Reachable map: duplicate keys: s_hcl " +
                             std::to_string(key.first) + " s_g_root " + std::to_string(key.second));
  }
  PrecomputeRuntimeData data;
  data.weight = static_cast<float>(*weight);
  data.numberOfReachedPaths = static_cast<uint32_t>(*numberOfReachedPath);
  data.firstArc = *fstBeginArc;
  mMap->insert(std::make_pair(key, data));
  // Without this, complete() would still hold at the next element's first number and insert a mix
  // of the two elements.
  clear();
}

void PrecomputeMapBuilder::clear() {
  sHcl.reset();
  numberOfReachedPath.reset();
  weight.reset();
  fstBeginArc.reset();
  sGRoot.reset();
  gFstIdAndState.reset();
}

PrecomputeSaxJsonParser::PrecomputeSaxJsonParser(std::string staticHclChecksum,
                                                 const std::vector<LmSubfstInfo>* staticLmSubfsts)
    : mStaticHclChecksum(std::move(staticHclChecksum)), mStaticLmSubfsts(staticLmSubfsts) {}

bool PrecomputeSaxJsonParser::StartObject() {
  ++mObjectDepth;
  return true;
}

bool PrecomputeSaxJsonParser::EndObject(rapidjson::SizeType) {
  const bool closesRoot = mObjectDepth == 1;
  --mObjectDepth;
  // Waits for the root's end because checksums and the sub-FST list may follow the map in the
  // text. The entries are already in the map by then, so a failure shows only as the exception.
  // Without a reader there is no map to check.
  if (closesRoot && mReader) mReader->validate(mFirstLevel, mParsedSubfsts, mStaticHclChecksum, *mStaticLmSubfsts);
  return true;
}

bool PrecomputeSaxJsonParser::StartArray() {
  ++mArrayDepth;
  // Remembers the table's name, since the keys inside its elements overwrite mCurrentKey.
  mCurrentTable = mCurrentKey;
  return true;
}

bool PrecomputeSaxJsonParser::EndArray(rapidjson::SizeType) {
  --mArrayDepth;
  return true;
}

bool PrecomputeSaxJsonParser::Key(const char* text, rapidjson::SizeType length, bool) {
  mCurrentKey.assign(text, length);
  return true;
}

// A null leaves its field unset, so at the root it counts as a missing member and in a map element
// it does not help to complete the entry.
bool PrecomputeSaxJsonParser::Null() { return true; }

bool PrecomputeSaxJsonParser::String(const char* text, rapidjson::SizeType length, bool) {
  const std::string value(text, length);
  if (firstLevel()) {
    // The pool takes a copy of the text, so the value outlasts the reader's buffer. A repeated
    // root member replaces the earlier one.
    mFirstLevel[mCurrentKey] = rapidjson::Value(text, length, mPool);
    return true;
  }
  // Strings elsewhere are ignored, whereas number() throws for a number in such a place.
  if (!inFirstLevelTableElement()) return true;
  if (mCurrentKey == "subfst_name") mSubfstName = value;
  if (mCurrentKey == "checksum") mSubfstChecksum = value;
  completeSubfst();
  if (mBuilder && mCurrentKey == "g_fst_id_and_state") mBuilder->gFstIdAndState = value;
  return true;
}

bool PrecomputeSaxJsonParser::Bool(bool value) {
  // Booleans are handled as the integers 1 and 0 from here on.
  number(rapidjson::Value(value ? 1 : 0));
  return true;
}
bool PrecomputeSaxJsonParser::Int(int value) {
  number(rapidjson::Value(value));
  return true;
}
bool PrecomputeSaxJsonParser::Uint(unsigned value) {
  number(rapidjson::Value(value));
  return true;
}
bool PrecomputeSaxJsonParser::Int64(int64_t value) {
  number(rapidjson::Value(static_cast<int64_t>(value)));
  return true;
}
bool PrecomputeSaxJsonParser::Uint64(uint64_t value) {
  number(rapidjson::Value(static_cast<uint64_t>(value)));
  return true;
}
bool PrecomputeSaxJsonParser::Double(double value) {
  number(rapidjson::Value(value));
  return true;
}
// rapidjson calls this only when told to deliver numbers as strings; false ends the parse.
bool PrecomputeSaxJsonParser::RawNumber(const char*, rapidjson::SizeType, bool) { return false; }

namespace {
// 2^63: doubles from here on (and below its negative) have no int64_t.
constexpr double kInt64Limit = 9223372036854775808.0;

// An integer field's value; a number written with a fraction or exponent is
// cut to its integer part, one no integer field can hold is refused.
int64_t asInt64(const rapidjson::Value& value, const std::string& key) {
  if (value.IsInt64()) return value.GetInt64();
  // A value above 2^63 - 1 keeps its bits in this cast, and the cast back to uint64_t for s_hcl
  // restores it.
  if (value.IsUint64()) return static_cast<int64_t>(value.GetUint64());
  const double number = value.GetDouble();
  // Converting a double outside this range would be undefined behaviour. The negated form makes
  // NaN fail as well. 3.9 passes and becomes 3.
  if (!(number >= -kInt64Limit && number < kInt64Limit)) {
    throw std::runtime_error("'" + key + "' field is out of range");
  }
  return static_cast<int64_t>(number);
}
}  // namespace

void PrecomputeSaxJsonParser::number(const rapidjson::Value& value) {
  if (firstLevel()) {
    mFirstLevel[mCurrentKey] = rapidjson::Value(value, mPool);
    return;
  }
  if (!inFirstLevelTableElement()) {
    throw std::runtime_error("'" + mCurrentKey + "' field doesn't belong to either first-level object or first-level table");
  }
  if (mCurrentTable == PrecomputeSerializationTypes::PRECOMPUTE_MAP) {
    mapNumber(value);
  } else if (mCurrentTable == PrecomputeSerializationTypes::STATIC_LM_SUBFSTS_INFO) {
    // Non-negative integers take the first branch with their full 64-bit range; a 2.0 arrives as a
    // double and goes through asInt64.
    if (mCurrentKey == "replace_fst_index") mSubfstIndex = value.IsUint64() ? value.GetUint64() : uint64_t(asInt64(value, mCurrentKey));
    completeSubfst();
  } else {
    throw std::runtime_error("unsupported table '" + mCurrentTable + "'");
  }
}


void PrecomputeSaxJsonParser::mapNumber(const rapidjson::Value& value) {
  // Runs for the first number of the map table only; later elements reuse the same reader and
  // builder.
  if (!mBuilder) {
    int version = 0;
    try {
      version = getPrecomputeMapVersion();
    } catch (const std::exception& e) {
      // Covers both a version not read so far and one that is not an integer; the appended message
      // tells which.
      throw std::runtime_error(std::string(PrecomputeSerializationTypes::PRECOMPUTE_MAP) +
                               " occured before object_type_version: " + e.what());
    }
    mReader = PrecomputeMapSaxJsonReader::create(version);
    RAVIX_ASSERT(getPrecomputeMapVersion() == mReader->getVersion());
    mBuilder = boost::make_shared<PrecomputeMapBuilder>(mReader);
  }
  if (mCurrentKey == "s_hcl") mBuilder->sHcl = static_cast<uint64_t>(asInt64(value, mCurrentKey));
  if (mCurrentKey == "number_of_reached_path") mBuilder->numberOfReachedPath = static_cast<int32_t>(asInt64(value, mCurrentKey));
  // GetDouble also converts integers, so a weight written as 0 without a fraction is accepted.
  if (mCurrentKey == "weight") mBuilder->weight = value.GetDouble();
  if (mCurrentKey == "fst_begin_arc") mBuilder->fstBeginArc = static_cast<int32_t>(asInt64(value, mCurrentKey));
  if (mCurrentKey == "s_g_root") mBuilder->sGRoot = asInt64(value, mCurrentKey);
  // Tested after each number, so the numeric members may come in any order among themselves; the
  // one that completes the entry inserts it.
  if (mBuilder->complete()) mBuilder->insertEntry();
}

void PrecomputeSaxJsonParser::completeSubfst() {
  // Name and checksum arrive through String and the index through number, so both call this and
  // whichever comes last stores the element.
  if (!mSubfstName || !mSubfstChecksum || !mSubfstIndex) return;
  mParsedSubfsts.push_back(LmSubfstInfo{*mSubfstName, *mSubfstChecksum, *mSubfstIndex});
  mSubfstName.reset();
  mSubfstChecksum.reset();
  mSubfstIndex.reset();
}

int PrecomputeSaxJsonParser::getPrecomputeMapVersion() const {
  const auto& version = firstLevelAt(mFirstLevel, "object_type_version");
  // rapidjson reports a 2 through Uint, yet IsInt holds since the value fits an int. 2.0 and "2"
  // are refused.
  if (!version.IsInt()) throw std::runtime_error("object_type_version is not an integer");
  return version.GetInt();
}

boost::shared_ptr<PrecomputeRuntimeMap> PrecomputeSaxJsonParser::map() const {
  // Shares the builder's map instead of copying it, so a call during the parse returns a map that
  // is still growing and not yet validated.
  return mBuilder ? mBuilder->map() : boost::shared_ptr<PrecomputeRuntimeMap>();
}

}  // namespace ravix
