// Wake-word metadata blobs of the lite keyword detector ("RXL") and of the
// natural-turn-taking fusion ("NTT"): a tree of typed nodes (key, type,
// payload), read, written and turned into a JSON document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {
namespace litemetadata {

constexpr uint8_t kNttRootKey = 124;
constexpr uint8_t kRxlRootKey = 128;
constexpr uint8_t kVersionKey = 129;
constexpr uint8_t kVersionKeyAlternative = 123;
constexpr uint8_t kEndiannessKey = 130;

enum NodeType : int8_t {
  CONTAINER = 0,
  INT8 = 1,
  INT16 = 2,
  INT32 = 3,
  INT64 = 4,
  STRING = 5,
  FIXED_MANTISSA = 6,
  FIXED_FRACTION_BITS = 7,
  INT8_ARRAY = 8,
  INT16_ARRAY = 9,
  INT32_ARRAY = 10,
  INT64_ARRAY = 11,
  FLOAT_ARRAY = 12,
  UNSUPPORTED = 13,
  FLOAT32 = 14
};

struct RAVIX_API MetadataNode {
  uint8_t key = 0;
  int8_t type = CONTAINER;
  int64_t value = 0;
  float floatValue = 0.0f;
  std::string text;
  std::vector<int64_t> integers;
  std::vector<float> floats;
  std::vector<MetadataNode> children;
};

// The position after "WWMD" when the blob starts with it and holds at
// least 6 bytes; null otherwise.
RAVIX_API const uint8_t* hasMetadataMagic(const uint8_t* blob, int64_t size);
RAVIX_API const uint8_t* readBytesFromBlob(const uint8_t* src, void* dest, size_t n, bool reversed,
                                           const uint8_t* end);
RAVIX_API const uint8_t* readStringFromBlob(const uint8_t* src, std::string& out, const uint8_t* end);
// True for an RXL or NTT tree (checking its version and endianness nodes).
RAVIX_API bool detectMetadataType(const uint8_t* blob, int64_t size);
RAVIX_API void parseMetadataNode(const uint8_t* blob, int64_t size, MetadataNode& node);
// 0 on success, -1 for an unsupported type, -2 when the position already
// exceeds the capacity.
RAVIX_API int serializeMetadataNode(const MetadataNode& node, size_t& position, std::vector<uint8_t>& out,
                                    size_t capacity);
RAVIX_API const char* rxlKeyName(uint8_t key);
RAVIX_API void metadataTreeToJson(MetadataNode&& tree, Json& out);
RAVIX_API void mergeMissingMembers(Json& destination, const Json& source);

// Name of a keyword detection type code; null for an unknown code.
RAVIX_API const char* kwDetectionTypeName(int64_t code);

}  // namespace litemetadata
}  // namespace ravix
