/*
 * Converts wake-word metadata between a byte blob, a tree of nodes and a JSON document. Reading
 * goes from detectMetadataType(), which checks the fixed header positions, through
 * parseMetadataNode(), where a bounded recursive reader builds the tree, to metadataTreeToJson().
 * That last step walks the tree with the key names and rules of one of two dialects, then tidies
 * the NTT fields or fills in RXL defaults. serializeMetadataNode() goes the other way, from tree
 * to bytes. Parsing and conversion both work on local objects and hand over the result at the end,
 * so a failure leaves the caller's output as it was.
 */
#include "ravix/litemetadata/metadata.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

#include "ravix/config/constants/metadata_tables.h"
#include "ravix/system/system_utils.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace litemetadata {
namespace {

constexpr uint8_t kFirstRxlKey = 128;
constexpr uint8_t kLastRxlKey = 237;
// These offsets assume that the version and endianness nodes come first in the root. Bytes 0 to 2
// are the root's key, type and child count, the version node starts at 3 with its key and type and
// a two-byte value, and the endianness node starts at 7, which puts its value at 9.
constexpr size_t kEndiannessPosition = 9;
constexpr size_t kVersionKeyPosition = 3;
constexpr size_t kEndiannessKeyPosition = 7;
constexpr size_t kRootAlignment = 8;
constexpr size_t kMaxStringBytes = 49;
// Nesting beyond this is refused instead of exhausting the stack.
constexpr int kMaxDepth = 64;

// Indexed by key minus 128, so the included list has to hold 110 entries in key order, for keys
// 128 to 237.
const char* const kRxlNames[] = {
#include "rxl_key_names.inc"
};

// Bytes one element takes in the blob. Containers and unknown types give 0, which the serializer
// uses to reject a type.
size_t elementSize(int8_t type) {
  switch (type) {
    case INT8: case INT8_ARRAY: case STRING: return 1;
    case INT16: case INT16_ARRAY: return 2;
    case INT32: case FIXED_MANTISSA: case FIXED_FRACTION_BITS: case INT32_ARRAY: case FLOAT_ARRAY: case FLOAT32:
      return 4;
    case INT64: case INT64_ARRAY: case UNSUPPORTED: return 8;
    default: return 0;
  }
}

// Widens a value by the sign bit of its stored size: raw 0xFF is -1 when read as one byte and 255
// when read as two.
int64_t signExtend(uint64_t raw, size_t size) {
  switch (size) {
    case 1: return static_cast<int8_t>(raw);
    case 2: return static_cast<int16_t>(raw);
    case 4: return static_cast<int32_t>(raw);
    default: return static_cast<int64_t>(raw);
  }
}

struct Reader {
  // Address of the last byte of the blob, not one past it; bounds are therefore computed with end
  // + 1.
  const uint8_t* end;
  bool reversed;

  // Reads size bytes, 8 at most, and moves the position past them. The upper bytes of raw stay
  // zero until signExtend() fills them.
  int64_t readInt(const uint8_t*& at, size_t size) {
    uint64_t raw = 0;
    uint8_t bytes[8] = {};
    at = readBytesFromBlob(at, bytes, size, reversed, end);
    std::memcpy(&raw, bytes, size);  // little-endian host
    return signExtend(raw, size);
  }

  float readFloat(const uint8_t*& at) {
    // The cast drops the sign extension again and leaves the four stored bytes as the bit pattern
    // of the float.
    const auto bits = static_cast<uint32_t>(readInt(at, 4));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  // Consumes one node and, for a container, its children in order. The position is shared by
  // reference through the recursion, so each child starts where the previous one stopped. The root
  // has depth 0, and a node at depth 65 is refused.
  void parse(const uint8_t*& at, MetadataNode& node, int depth) {
    if (depth > kMaxDepth) RAVIX_THROW_AT("Error: metadata nesting too deep.");
    node.key = static_cast<uint8_t>(readInt(at, 1));
    node.type = static_cast<int8_t>(readInt(at, 1));
    switch (node.type) {
      case CONTAINER: {
        // readInt() returns a signed value, so a stored count of 200 arrives as -56; the cast
        // restores 200.
        const auto count = static_cast<uint8_t>(readInt(at, 1));
        node.children.resize(count);
        for (auto& child : node.children) parse(at, child, depth + 1);
        return;
      }
      case INT8: case INT16: case INT32: case INT64: case FIXED_MANTISSA: case FIXED_FRACTION_BITS: case UNSUPPORTED:
        node.value = readInt(at, elementSize(node.type));
        return;
      case FLOAT32:
        node.floatValue = readFloat(at);
        return;
      case STRING:
        at = readStringFromBlob(at, node.text, end);
        return;
      case INT8_ARRAY: case INT16_ARRAY: case INT32_ARRAY: case INT64_ARRAY: case FLOAT_ARRAY: {
        const auto count = static_cast<uint8_t>(readInt(at, 1));
        for (uint8_t i = 0; i < count; ++i) {
          if (node.type == FLOAT_ARRAY) {
            node.floats.push_back(readFloat(at));
          } else {
            node.integers.push_back(readInt(at, elementSize(node.type)));
          }
        }
        return;
      }
      default:
        // Without a known type the length of the node is unknown and the following nodes could not
        // be found, so parsing cannot skip it.
        RAVIX_THROW_AT(format("Error: Unrecognized node type = %d metadata->key = %d.", node.type, node.key));
    }
  }
};

// Writes at the position and grows the buffer only when it is too short, so a buffer that already
// has content is overwritten in place.
void putBytes(std::vector<uint8_t>& out, size_t& position, const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (out.size() < position + n) out.resize(position + n);
  std::memcpy(out.data() + position, bytes, n);
  position += n;
}

// Such nodes are left out of the output. The child count and the writing step both use this test,
// which keeps the stored count equal to the number of children that follow.
bool isEmptyContainer(const MetadataNode& node) { return node.type == CONTAINER && node.children.empty(); }

// Fixed-point fractions of the turn-taking fields.
constexpr double kQ15 = 32767.0;

// What differs between the two kinds of tree: the key table, the type name of the document, the
// integer fields that move to the "deviceMetrics" object, and the containers whose children are
// placed directly in the parent.
struct Dialect {
  bool ntt;
  const char* typeName;
  std::set<std::string> deviceMetrics;
  std::set<std::string> flattened;
};

const Dialect& rxlDialect() {
  static const Dialect dialect{false,
                               "rxl_wakeword_metadata",
                               {"ravix_latency_msec", "total_uptime_msec", "time_since_last_ww_msec",
                                "num_lfbe_out_of_bound_events", "num_digital_silence_frames_since_last_ww",
                                "NearMissEnabled"},
                               {"Wakeword", "WWMD"}};
  return dialect;
}

const Dialect& nttDialect() {
  static const Dialect dialect{true,
                               "ravix_ntt_metadata",
                               {"ravix_wwf_latency_msec", "total_uptime_msec", "time_since_last_ww_msec",
                                "num_lfbe_out_of_bound_events", "num_digital_silence_frames_since_last_ww",
                                "NearMissEnabled", "ravix_ssl_event_cadence_msec"},
                               {"Wakeword", "WWMD", "NTTMetadata"}};
  return dialect;
}

constexpr uint8_t kNttSkippedKey = 127;

template <typename Put>
void addDetectionType(int64_t code, const Put& put) {
  if (const char* name = kwDetectionTypeName(code)) {
    put(Json::newString(name));
    return;
  }
  util::logMessage(util::LOG_WARN, "WARNING Unknown kwDetectionType reported from ravix_lite device, raw value = " +
                                       std::to_string(code).substr(0, 4));
}

// A null result makes the builder drop the node together with its whole subtree. The NTT table is
// keyed by int8_t, so key 130 is looked up as -126.
const char* nameOf(const Dialect& dialect, uint8_t key) {
  if (!dialect.ntt) return rxlKeyName(key);
  if (key == kNttSkippedKey) return nullptr;
  const auto& names = nttMetadataKeyNames();
  const auto found = names.find(static_cast<int8_t>(key));
  return found == names.end() ? nullptr : found->second.c_str();
}

// Walks the tree and writes into the document. The pending mantissa lives here and not in add(),
// because a fixed-point number arrives as two sibling nodes and thus as two calls.
struct JsonBuilder {
  const Dialect& dialect;
  Json& deviceMetrics;
  bool pending = false;
  int64_t mantissa = 0;

  void add(const MetadataNode& node, Json& target) {
    const char* name = nameOf(dialect, node.key);
    if (!name) return;
    const std::string key = name;
    if (node.type == CONTAINER) {
      addContainer(node, key, target);
      return;
    }
    // Containers have returned by now, so the type test leaves the integer scalars INT8 to INT64.
    // A listed metric of another type stays in the current object.
    Json& destination = dialect.deviceMetrics.count(key) && node.type <= INT64 ? deviceMetrics : target;
    auto put = [&](const Json::Ptr& value) {
      // With a repeated key the last node wins.
      if (destination.hasMember(key)) destination.removeMember(key);
      destination.addMember(key, value);
    };
    // Has to precede the switch, which would otherwise turn these packed arrays into plain lists
    // of integers.
    if (dialect.ntt && addNttSpecial(node, key, target, put)) return;
    switch (node.type) {
      case INT8: case INT16: case INT32: case INT64:
        if (!dialect.ntt && key == "kwDetectionType") {
          addDetectionType(node.value, put);
          return;
        }
        put(Json::newInt64(node.value));
        return;
      case STRING: put(Json::newString(node.text)); return;
      case FIXED_MANTISSA:
        // Nothing is written yet. The number appears when the fraction bits arrive, under the key
        // of that second node.
        pending = true;
        mantissa = node.value;
        return;
      case FIXED_FRACTION_BITS:
        if (!pending) RAVIX_THROW_AT("Error: Previously decoded node did not contain a fix point value\n");
        // The result is mantissa times 2 to the power of minus the fraction bits: mantissa 5 with
        // 2 bits gives 1.25. Limiting the exponent to 10000 either way keeps it within int, and at
        // that size a nonzero 32-bit mantissa has already become zero or infinity.
        put(Json::newDouble(std::ldexp(static_cast<double>(mantissa), static_cast<int>(-std::max<int64_t>(
                                                                           std::min<int64_t>(node.value, 10000), -10000)))));
        pending = false;
        return;
      case INT8_ARRAY: case INT16_ARRAY: case INT32_ARRAY: case INT64_ARRAY: {
        auto array = Json::newArray();
        for (int64_t v : node.integers) array->appendInt64(v);
        put(array);
        return;
      }
      case FLOAT_ARRAY:
        if (!dialect.ntt) break;
        put(nttFloats(node.floats));
        return;
      case FLOAT32:
        if (!dialect.ntt) break;
        put(Json::newDouble(node.floatValue));
        return;
      default: break;
    }
    // Reached by UNSUPPORTED nodes in both dialects and by float nodes in an RXL tree.
    RAVIX_THROW_AT("Error: Unrecognized metadata val type in getRavixLiteMetadataJsonObj()\n");
  }

  void addContainer(const MetadataNode& node, const std::string& key, Json& target) {
    // The children go into the enclosing object, so this container's own name does not appear in
    // the document.
    if (dialect.flattened.count(key)) {
      for (const auto& child : node.children) add(child, target);
      return;
    }
    if (dialect.ntt && key == "clientProperties") {
      auto properties = Json::newObject();
      collectClientProperties(node, *properties);
      if (target.hasMember(key)) target.removeMember(key);
      target.addMember(key, properties);
      return;
    }
    // An object already present under this name is reused, so two containers with the same key
    // merge their members.
    auto object = target.hasMember(key) ? target.getMember(key) : target.addObject(key);
    for (const auto& child : node.children) add(child, *object);
  }

  static Json::Ptr nttFloats(const std::vector<float>& values) {
    auto array = Json::newArray();
    for (float v : values) array->appendDouble(v);
    return array;
  }

  // Each property is a container holding a name node and a value node.
  void collectClientProperties(const MetadataNode& node, Json& properties) {
    const MetadataNode* name = nullptr;
    const MetadataNode* value = nullptr;
    for (const auto& child : node.children) {
      const char* childName = nameOf(dialect, child.key);
      const std::string childKey = childName ? childName : "";
      // Descends with the same output object, so properties at different depths end up side by
      // side in one flat map.
      if (child.type == CONTAINER) collectClientProperties(child, properties);
      if (childKey == "propertyName" && child.type == STRING) name = &child;
      if (childKey == "value" && child.type >= INT8 && child.type <= INT64) value = &child;
    }
    // A container without both parts adds nothing, and neither does one named "n/a". A name node
    // "volume" with a value node 3 becomes the member "volume": 3, replacing an earlier one of
    // that name.
    if (!name || !value || name->text == "n/a") return;
    if (properties.hasMember(name->text)) properties.removeMember(name->text);
    properties.addMember(name->text, Json::newInt64(value->value));
  }

  template <typename Put>
  bool addNttSpecial(const MetadataNode& node, const std::string& key, Json& target, const Put& put) {
    // Returning true tells add() that the node is fully handled; with false it goes on to the
    // general switch.
    if (key == "events" && node.type >= INT8_ARRAY && node.type <= INT64_ARRAY) {
      put(nttEvents(node.integers));
      return true;
    }
    if (key == "dtdStatusInfo" && node.type == INT64_ARRAY) {
      // One packed array yields four members of the same object: a fixed version, the two
      // thresholds and the list of triples.
      if (target.hasMember("version")) target.removeMember("version");
      target.addMember("version", Json::newInt64(kDtdStatusVersion));
      addDtdStatus(node.integers, target);
      put(dtdStatusTriples(node.integers));
      return true;
    }
    return false;
  }

  static constexpr int64_t kDtdStatusVersion = 3;
  static constexpr double kQ7 = 127.0;
  static constexpr size_t kWordsPerEvent = 4;

  static Json::Ptr nttEvents(const std::vector<int64_t>& words) {
    auto events = Json::newArray();
    // Four words form one event; a shorter remainder at the end is dropped.
    for (size_t first = 0; first + kWordsPerEvent <= words.size(); first += kWordsPerEvent) {
      auto event = events->appendObject();
      auto directions = event->addArray("directions");
      for (size_t i = first; i < first + kWordsPerEvent; ++i) {
        // The upper 16 bits are the angle and the lower 16 a signed fraction of 32767. The word
        // 0x005A4000 gives angle 90 and confidence 16384 / 32767, about 0.5.
        const auto word = static_cast<int32_t>(words[i]);
        const double confidence = static_cast<int16_t>(word & 0xffff) / kQ15;
        // Skips negative words and the low halves 0x8000 and 0x8001, which come out at or below
        // -1.0. An event with four skipped words remains, with an empty list of directions, and
        // finishSsl() relies on that to recognize it.
        if (word < 0 || !(confidence > -1.0)) continue;
        auto direction = directions->appendObject();
        direction->addMember("angle", Json::newInt64(word >> 16));
        direction->addDouble("conf", confidence);
      }
    }
    return events;
  }

  static Json::Ptr dtdStatusTriples(const std::vector<int64_t>& elements) {
    auto triples = Json::newArray();
    for (int64_t element : elements) {
      // Each 64-bit element is split by unsigned shifts and every part is cast back to its signed
      // width. Bits 32 to 47 and 48 to 63 become the two fractions, and bits 0 to 7 the integer. A
      // top part of 0x7FFF gives 1.0.
      const auto bits = static_cast<uint64_t>(element);
      auto triple = triples->appendArray();
      triple->appendDouble(static_cast<int16_t>((bits >> 32) & 0xffff) / kQ15);
      triple->appendDouble(static_cast<int16_t>((bits >> 48) & 0xffff) / kQ15);
      triple->appendInt64(static_cast<int8_t>(bits & 0xff));
    }
    return triples;
  }

  static void addDtdStatus(const std::vector<int64_t>& elements, Json& target) {
    // Both thresholds stay at -1 for an empty array. Otherwise they come from the first element
    // alone, from bits 16 to 23 and 24 to 31 as signed fractions of 127, so a byte of 127 gives
    // 1.0.
    double low = -1.0;
    double high = -1.0;
    if (!elements.empty()) {
      const auto bits = static_cast<uint64_t>(elements.front());
      low = static_cast<int8_t>((bits >> 16) & 0xff) / kQ7;
      high = static_cast<int8_t>((bits >> 24) & 0xff) / kQ7;
    }
    for (const char* name : {"lowDTDThreshold", "highDTDThreshold"}) {
      if (target.hasMember(name)) target.removeMember(name);
    }
    target.addDouble("lowDTDThreshold", low);
    target.addDouble("highDTDThreshold", high);
  }
};

}  // namespace

const uint8_t* hasMetadataMagic(const uint8_t* blob, int64_t size) {
  RAVIX_ASSERT(blob != NULL);
  RAVIX_ASSERT(size >= 0);
  if (size < 6 || std::memcmp(blob, "WWMD", 4) != 0) return nullptr;
  return blob + 4;
}

const uint8_t* readBytesFromBlob(const uint8_t* src, void* dest, size_t n, bool reversed, const uint8_t* end) {
  if (!src) RAVIX_THROW_AT("Error: readBytesFromBlob: src NULL");
  if (!dest) RAVIX_THROW_AT("Error: readBytesFromBlob: dest NULL");
  if (!end) RAVIX_THROW_AT("Error: readBytesFromBlob: blob_end NULL");
  // The first comparison guards the second: with src beyond the end the difference would be
  // negative and turn into a huge size_t. A read that finishes exactly on the last byte is
  // accepted.
  if (src > end + 1 || static_cast<size_t>(end + 1 - src) < n) {
    RAVIX_THROW_AT(format("Error: readBytesFromBlob: blob too short, src=%p, end=%p, size=%d",
                          static_cast<const void*>(src), static_cast<const void*>(end), static_cast<int>(n)));
  }
  auto* out = static_cast<uint8_t*>(dest);
  // Reversal covers the n bytes of one value, so it must be called per value and not for a whole
  // array: 01 02 becomes 02 01.
  for (size_t i = 0; i < n; ++i) out[i] = reversed ? src[n - 1 - i] : src[i];
  return src + n;
}

const uint8_t* readStringFromBlob(const uint8_t* src, std::string& out, const uint8_t* end) {
  if (!src) RAVIX_THROW_AT("Error: readStringFromBlob: src NULL");
  if (!end) RAVIX_THROW_AT("Error: readStringFromBlob: blob_end NULL");
  // The search stops at the last byte of the blob, so a string without a terminator is an error
  // and not a read past the end.
  const void* zero = src <= end ? std::memchr(src, 0, static_cast<size_t>(end + 1 - src)) : nullptr;
  if (!zero) RAVIX_THROW_AT("Error: readStringFromBlob no string found in blob");
  const auto* nul = static_cast<const uint8_t*>(zero);
  out.assign(reinterpret_cast<const char*>(src), static_cast<size_t>(nul - src));
  // Continues after the terminator, which is not part of the returned text.
  return nul + 1;
}

bool detectMetadataType(const uint8_t* blob, int64_t size) {
  RAVIX_ASSERT(blob != NULL);
  RAVIX_ASSERT(size >= 0);
  // A different first byte just means another kind of blob and returns false. Once the root key
  // matches, a wrong header throws instead.
  if (size < 1 || (blob[0] != kNttRootKey && blob[0] != kRxlRootKey)) return false;
  // Index 9 is read later by parseMetadataNode(), so at least ten bytes are needed.
  if (static_cast<size_t>(size) <= kEndiannessPosition) RAVIX_THROW_AT("Error: Does not contain endianness node!\n");
  util::logMessage(util::LOG_INFO, std::string(" Metadata detected of type:") + (blob[0] == kNttRootKey ? "NTT" : "RXL"));
  const uint8_t version = blob[kVersionKeyPosition];
  if (version != kVersionKey && version != kVersionKeyAlternative) {
    RAVIX_THROW_AT("Error: Blob either does not contain version info in the correct place or it is missing!");
  }
  const uint8_t endianness = blob[kEndiannessKeyPosition];
  if (endianness != kEndiannessKey) {
    const char* name = rxlKeyName(endianness);
    RAVIX_THROW_AT(format("Error: Blob either does not contain endianness info in the correct place or is missing! %d %s",
                          endianness, name ? name : ""));
  }
  return true;
}

void parseMetadataNode(const uint8_t* blob, int64_t size, MetadataNode& node) {
  RAVIX_ASSERT(blob != NULL);
  RAVIX_ASSERT(size >= 0);
  if (static_cast<size_t>(size) <= kEndiannessPosition) RAVIX_THROW_AT("Error: Does not contain endianness node!\n");
  // A nonzero endianness value means that multi-byte values are stored in the opposite order to
  // the host's. It is taken from its fixed position because the order must be known before the
  // first such value, the version, is parsed.
  Reader reader{blob + size - 1, blob[kEndiannessPosition] != 0};
  const uint8_t* at = blob;
  MetadataNode parsed;
  // Bytes left over after the root node are ignored, which lets the zero padding added by the
  // serializer pass.
  reader.parse(at, parsed, 0);
  node = std::move(parsed);
}

int serializeMetadataNode(const MetadataNode& node, size_t& position, std::vector<uint8_t>& out, size_t capacity) {
  // Tested once per node before it is written, so the capacity works as a stopping mark between
  // nodes and not as a limit inside one. On an error, the bytes written so far stay in the buffer
  // and the position stays advanced.
  if (position > capacity) return -2;
  if (isEmptyContainer(node)) return 0;
  const size_t start = position;
  putBytes(out, position, &node.key, 1);
  putBytes(out, position, &node.type, 1);
  switch (node.type) {
    case CONTAINER: {
      // A container holding nothing but empty containers is still written, with a count of 0.
      const auto count = static_cast<uint8_t>(std::count_if(node.children.begin(), node.children.end(),
                                                            [](const MetadataNode& c) { return !isEmptyContainer(c); }));
      putBytes(out, position, &count, 1);
      for (const auto& child : node.children) {
        const int rc = serializeMetadataNode(child, position, out, capacity);
        if (rc != 0) return rc;
      }
      break;
    }
    case STRING: {
      const size_t n = std::min(node.text.size() + 1, kMaxStringBytes);
      std::vector<uint8_t> bytes(node.text.begin(), node.text.end());
      bytes.push_back(0);
      putBytes(out, position, bytes.data(), n);
      break;
    }
    case INT8_ARRAY: case INT16_ARRAY: case INT32_ARRAY: case INT64_ARRAY: case FLOAT_ARRAY: {
      const size_t count = node.type == FLOAT_ARRAY ? node.floats.size() : node.integers.size();
      const auto count8 = static_cast<uint8_t>(count);
      putBytes(out, position, &count8, 1);
      for (size_t i = 0; i < count8; ++i) {
        if (node.type == FLOAT_ARRAY) {
          putBytes(out, position, &node.floats[i], 4);
        } else {
          // Copies the leading bytes of an int64_t, which are the low ones on a little-endian
          // host: 300 as INT16 is written as 2C 01.
          putBytes(out, position, &node.integers[i], elementSize(node.type));
        }
      }
      break;
    }
    // Such a node can be parsed but not written back.
    case UNSUPPORTED: return -1;
    case FLOAT32: putBytes(out, position, &node.floatValue, 4); break;
    default:
      if (elementSize(node.type) == 0) return -1;
      putBytes(out, position, &node.value, elementSize(node.type));
  }
  (void)start;
  // Only the two root keys are padded, with zeros up to the next multiple of 8: a tree of 13 bytes
  // ends at 16, and one of 16 stays as it is.
  if (node.key == kNttRootKey || node.key == kRxlRootKey) {
    const size_t padded = (position + kRootAlignment - 1) / kRootAlignment * kRootAlignment;
    out.resize(std::max(out.size(), padded), 0);
    position = padded;
  }
  return 0;
}

const char* rxlKeyName(uint8_t key) {
  if (key < kFirstRxlKey || key > kLastRxlKey) return nullptr;
  return kRxlNames[key - kFirstRxlKey];
}

namespace {

constexpr size_t kSelfWakeDtdEntries = 120;
constexpr size_t kDirectednessScores = 5;
constexpr int64_t kNoScore = -1;
constexpr int64_t kJournalBits = 64;

// Keeps the events that found a direction, each with its start-of-speech
// offset; the separate offset array goes.
void finishSsl(Json& ssl) {
  if (!ssl.hasMember("events") || !ssl.hasMember("sosOffsetMsec")) return;
  auto events = ssl.getMember("events");
  auto offsets = ssl.getMember("sosOffsetMsec");
  // The count decides how many events stay, taken from the front. With three located events
  // followed by two empty ones, the first three receive offsets 0 to 2 and the last two are
  // removed.
  size_t located = 0;
  for (const auto& event : events->elements()) {
    if (event->hasMember("directions") && event->getMember("directions")->size() != 0) ++located;
  }
  for (size_t i = 0; i < located; ++i) {
    events->at(i)->addMember("sosOffsetMsec", Json::newInt64(offsets->at(i)->asInt64()));
  }
  while (events->size() > located) events->removeElement(events->size() - 1);
  ssl.removeMember("sosOffsetMsec");
}

int16_t checkedInt16(int64_t value) {
  if (value < INT16_MIN || value > INT16_MAX) {
    throw std::runtime_error(std::to_string(value) + " cannot be converted to " + "a signed " + std::to_string(16) +
                             "-bit value");
  }
  return static_cast<int16_t>(value);
}

// Negative values become 0, so callers can use the result as a count.
int64_t nonNegativeMember(const Json& object, const std::string& name, int64_t fallback) {
  if (!object.hasMember(name)) return fallback;
  return std::max<int64_t>(0, object.getMember(name)->asInt64());
}

void finishFusionDecision(Json& decision) {
  if (!decision.hasMember("directednessScoresArr")) return;
  const auto raw = decision.getMember("directednessScoresArr");
  const auto wanted = static_cast<size_t>(nonNegativeMember(decision, "directednessScoresCount", kDirectednessScores));
  std::vector<double> kept;
  // Looks at five raw scores at most and leaves out the -1 entries, so later scores move up. Raw
  // 16384, -1, 32767 with a count of 2 gives about 0.5 and 1.0.
  for (size_t i = 0; i < std::min(raw->size(), kDirectednessScores); ++i) {
    const int16_t score = checkedInt16(raw->at(i)->asInt64());
    if (score != kNoScore) kept.push_back(score / kQ15);
  }
  // Can only shorten the list, since its own size is among the limits; a count larger than the
  // scores found adds no zeros.
  kept.resize(std::min({kept.size(), wanted, kDirectednessScores}));
  auto scores = Json::newArray();
  for (double score : kept) scores->appendDouble(score);
  decision.removeMember("directednessScoresArr");
  decision.addMember("directednessScoresArr", scores);
}

void finishCv(Json& cv) {
  if (cv.hasMember("multipleFacesDetectedJournal") && cv.hasMember("multipleFacesDetectedNumEntries")) {
    const auto journal = static_cast<uint64_t>(cv.getMember("multipleFacesDetectedJournal")->asInt64());
    // The limit of 64 keeps the shift below the width of the journal, beyond which it would be
    // undefined.
    const int64_t entries = std::min(kJournalBits, nonNegativeMember(cv, "multipleFacesDetectedNumEntries", 0));
    auto bits = Json::newArray();
    // Unpacks from the lowest bit upwards: journal 5 with 3 entries becomes 1, 0, 1.
    for (int64_t i = 0; i < entries; ++i) bits->appendInt64(static_cast<int64_t>((journal >> i) & 1u));
    cv.removeMember("multipleFacesDetectedJournal");
    cv.addMember("multipleFacesDetectedJournal", bits);
  }
  if (cv.hasMember("fusionDecision") && cv.getMember("fusionDecision")->isObject()) {
    finishFusionDecision(*cv.getMember("fusionDecision"));
  }
}

// Only the status entries of the counted events stay.
void finishSelfWake(Json& selfWake) {
  if (selfWake.hasMember("dtdStatusInfo") && selfWake.hasMember("dtdEventCounter")) {
    auto status = selfWake.getMember("dtdStatusInfo");
    const int64_t counter = nonNegativeMember(selfWake, "dtdEventCounter", 0);
    // Counts on an array of 120 entries and removes from the back, so the remaining indices stay
    // valid. A counter of 118 removes entries 119 and 118; one of 120 or more removes nothing.
    for (int64_t i = static_cast<int64_t>(kSelfWakeDtdEntries) - 1; i >= counter; --i) {
      status->removeElement(static_cast<size_t>(i));
    }
  }
  if (selfWake.hasMember("cv") && selfWake.getMember("cv")->isObject()) finishCv(*selfWake.getMember("cv"));
}

void finishNtt(Json& document) {
  if (document.hasMember("ntt_ssl") && document.getMember("ntt_ssl")->isObject()) {
    finishSsl(*document.getMember("ntt_ssl"));
  }
  if (document.hasMember("ntt_self_wake") && document.getMember("ntt_self_wake")->isObject()) {
    finishSelfWake(*document.getMember("ntt_self_wake"));
  }
  if (document.hasMember("cv") && document.getMember("cv")->isObject()) finishCv(*document.getMember("cv"));
}

}  // namespace

void metadataTreeToJson(MetadataNode&& tree, Json& out) {
  const MetadataNode owned = std::move(tree);  // released on every exit
  if (owned.key != kRxlRootKey && owned.key != kNttRootKey) {
    throw std::runtime_error("Only RXL and NTT metadata trees can be converted");
  }
  const Dialect& dialect = owned.key == kNttRootKey ? nttDialect() : rxlDialect();
  // Stays 0 when the root has no version node. Either version key is accepted, and the last match
  // counts.
  int64_t version = 0;
  for (const auto& child : owned.children) {
    if (child.key == kVersionKey || child.key == kVersionKeyAlternative) version = child.value;
  }
  // Built aside so that a failure leaves the caller's value untouched.
  auto document = Json::newObject();
  Json::writeObjectType(*document, dialect.typeName, static_cast<int>(version));
  auto deviceMetrics = document->addObject("deviceMetrics");
  JsonBuilder builder{dialect, *deviceMetrics};
  builder.add(owned, *document);
  // Both steps need the finished document: the NTT clean-up rewrites members the builder has
  // added, and the RXL defaults may fill only the gaps that decoding left.
  if (dialect.ntt) {
    finishNtt(*document);
  } else {
    mergeMissingMembers(*document, defaultClientPropertiesDocument());
  }
  out.setObject(document->members());
}

void mergeMissingMembers(Json& destination, const Json& source) {
  for (const auto& member : source.members()) {
    // Objects are merged level by level, and a missing one is created first. Where the destination
    // already holds something other than an object under that name, it is kept and the source's
    // object is ignored.
    if (member.second && member.second->isObject()) {
      auto target = destination.hasMember(member.first) ? destination.getMember(member.first)
                                                        : destination.addObject(member.first);
      if (target->isObject()) mergeMissingMembers(*target, *member.second);
      continue;
    }
    if (!destination.hasMember(member.first)) destination.addMember(member.first, member.second);
  }
}

const char* kwDetectionTypeName(int64_t code) {
  // The position in the table is the code, so 2 means "Accept"; inserting a name in the middle
  // would shift the codes after it.
  static const char* const kNames[] = {"NearMiss",         "NearMissAndEscalation", "Accept", "NearMissProbabilistic",
                                       "AcceptEscalated", "FingerprintMatch",      "ErleSuppression"};
  constexpr int64_t kCount = sizeof kNames / sizeof kNames[0];
  return code >= 0 && code < kCount ? kNames[code] : nullptr;
}

}  // namespace litemetadata
}  // namespace ravix
