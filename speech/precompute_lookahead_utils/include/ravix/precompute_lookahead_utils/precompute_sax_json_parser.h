// Streaming read of a precompute object: every map element goes into the map
// as soon as it is complete and only the first-level scalars are kept, so a
// large file loads with memory for the map alone.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <rapidjson/document.h>

#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"
#include "ravix_export.h"

namespace ravix {

using PrecomputeFirstLevelMembers = std::unordered_map<std::string, rapidjson::Value>;

// The part of the reading that depends on the format version. PrecomputeMapBuilder asks it to turn
// each entry's G key text into a number, and PrecomputeSaxJsonParser has it judge the whole object
// when the root closes.
class RAVIX_API PrecomputeMapSaxJsonReader {
 public:
  static boost::shared_ptr<PrecomputeMapSaxJsonReader> create(int version);

  int getVersion() const { return mVersion; }
  // Has no return value: a mismatch with the static model is reported by throwing.
  virtual void validate(const PrecomputeFirstLevelMembers& firstLevel, const std::vector<LmSubfstInfo>& parsedSubfsts,
                        const std::string& staticHclChecksum,
                        const std::vector<LmSubfstInfo>& staticLmSubfsts) const = 0;
  virtual ~PrecomputeMapSaxJsonReader();
  virtual uint64_t parseGKey(const std::string& text) const = 0;

 protected:
  explicit PrecomputeMapSaxJsonReader(int version) : mVersion(version) {}

 private:
  int mVersion;
};

// Keys hold the plain G state, so of the static LM list only the checksum of "g_root" is compared;
// the parsed sub-FSTs are ignored.
class RAVIX_API PrecomputeMapSaxJsonReaderVersion1 : public PrecomputeMapSaxJsonReader {
 public:
  PrecomputeMapSaxJsonReaderVersion1() : PrecomputeMapSaxJsonReader(1) {}
  void validate(const PrecomputeFirstLevelMembers& firstLevel, const std::vector<LmSubfstInfo>& parsedSubfsts,
                const std::string& staticHclChecksum, const std::vector<LmSubfstInfo>& staticLmSubfsts) const override;
  uint64_t parseGKey(const std::string& text) const override;
};

// Keys are hexadecimal text with the G FST index in the top 8 bits, so the file's sub-FST list has
// to match the static one entry for entry.
class RAVIX_API PrecomputeMapSaxJsonReaderVersion2 : public PrecomputeMapSaxJsonReader {
 public:
  PrecomputeMapSaxJsonReaderVersion2() : PrecomputeMapSaxJsonReader(2) {}
  void validate(const PrecomputeFirstLevelMembers& firstLevel, const std::vector<LmSubfstInfo>& parsedSubfsts,
                const std::string& staticHclChecksum, const std::vector<LmSubfstInfo>& staticLmSubfsts) const override;
  uint64_t parseGKey(const std::string& text) const override;
};

// Collects the members of the current map element and inserts it once all
// the required ones are known.
class RAVIX_API PrecomputeMapBuilder {
 public:
  explicit PrecomputeMapBuilder(boost::shared_ptr<PrecomputeMapSaxJsonReader> reader);

  // Unset means not yet seen in the current element; a value of 0 counts as seen.
  boost::optional<uint64_t> sHcl;
  boost::optional<int32_t> numberOfReachedPath;
  boost::optional<double> weight;
  boost::optional<int32_t> fstBeginArc;
  // Version 1 needs this one and version 2 gFstIdAndState; complete() tests the one for its
  // version.
  boost::optional<int64_t> sGRoot;
  boost::optional<std::string> gFstIdAndState;

  bool complete() const;
  // Call only when complete() holds. Throws on a reserved or duplicate key.
  void insertEntry();
  const boost::shared_ptr<PrecomputeRuntimeMap>& map() const { return mMap; }

 private:
  std::string gKeyText() const;
  void clear();

  boost::shared_ptr<PrecomputeRuntimeMap> mMap;
  boost::shared_ptr<PrecomputeMapSaxJsonReader> mReader;
  // Has to stay declared after mReader, because the constructor initializes it from there.
  int mVersion;
};

// The event handler of rapidjson's streaming reader.
class RAVIX_API PrecomputeSaxJsonParser {
 public:
  PrecomputeSaxJsonParser(std::string staticHclChecksum, const std::vector<LmSubfstInfo>* staticLmSubfsts);

  // Handlers return true to let rapidjson go on; wrong content is reported by exception instead.
  // RawNumber alone returns false.
  bool StartObject();
  bool EndObject(rapidjson::SizeType memberCount);
  bool StartArray();
  bool EndArray(rapidjson::SizeType elementCount);
  bool Key(const char* text, rapidjson::SizeType length, bool copy);
  bool String(const char* text, rapidjson::SizeType length, bool copy);
  bool Null();
  bool Bool(bool value);
  bool Int(int value);
  bool Uint(unsigned value);
  bool Int64(int64_t value);
  bool Uint64(uint64_t value);
  bool Double(double value);
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy);

  // Throws when object_type_version has not been read yet or is not an integer.
  int getPrecomputeMapVersion() const;
  // The map read so far; null when no element was read.
  boost::shared_ptr<PrecomputeRuntimeMap> map() const;

 private:
  bool firstLevel() const { return mObjectDepth == 1 && mArrayDepth == 0; }
  // In {"precompute_map": [{"s_hcl": 7}]} the 7 arrives with two objects and one array open, which
  // is what this tests.
  bool inFirstLevelTableElement() const { return mObjectDepth == 2 && mArrayDepth == 1; }
  void number(const rapidjson::Value& value);
  void mapNumber(const rapidjson::Value& value);
  void completeSubfst();

  int mObjectDepth = 0;
  int mArrayDepth = 0;
  std::string mCurrentKey;
  std::string mCurrentTable;
  // Holds the string bytes that mFirstLevel's values point to; declared before them, so it is
  // destroyed after them.
  rapidjson::MemoryPoolAllocator<> mPool;
  PrecomputeFirstLevelMembers mFirstLevel;
  std::string mStaticHclChecksum;
  // Not owned, and dereferenced when the root object closes, so the list must outlive the parse.
  const std::vector<LmSubfstInfo>* mStaticLmSubfsts;
  // Null, like mBuilder, until the first number of the map table, since the version decides which
  // reader is created.
  boost::shared_ptr<PrecomputeMapSaxJsonReader> mReader;
  boost::shared_ptr<PrecomputeMapBuilder> mBuilder;
  std::vector<LmSubfstInfo> mParsedSubfsts;
  // The sub-FST element in progress; completeSubfst empties all three fields together.
  boost::optional<std::string> mSubfstName;
  boost::optional<std::string> mSubfstChecksum;
  boost::optional<uint64_t> mSubfstIndex;
};

}  // namespace ravix
