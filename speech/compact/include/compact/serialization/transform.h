// Loading, verifying and writing stored buffers, and the checks every
// loader shares.
#ifndef COMPACT_SERIALIZATION_TRANSFORM_H
#define COMPACT_SERIALIZATION_TRANSFORM_H

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "cmpx_export.h"
#include "compact/serialization/data_holder.h"
#include "compact_generated.h"

namespace compact {
namespace serialization {

// Units named by the "Null pointer in <unit> line <n>" errors.
constexpr const char *kArrayUnit = "src/array/transform";
constexpr const char *kUtilUnit = "src/util/transform";
constexpr const char *kSerializationUnit = "src/serialization/transform";
constexpr const char *kHashingUnit = "src/hashing/transform";
constexpr const char *kFstextUnit = "src/fstext/transform";
constexpr const char *kGeometricUnit = "src/geometric/transform";

// Raises std::invalid_argument "Null pointer in <unit> line <line>".
[[noreturn]] CMPX_EXPORT void throwNullPointer(const char *unit, int line);

template <typename P>
const P *requireNotNull(const P *pointer, const char *unit, int line) {
    if (pointer == nullptr) {
        throwNullPointer(unit, line);
    }
    return pointer;
}

// Raises std::invalid_argument with the message: a stored record whose
// parts do not agree with each other.
[[noreturn]] CMPX_EXPORT void throwInconsistent(const std::string &message);

// The verifier limits of every stored buffer.
constexpr unsigned kMaxDepth = 64;
constexpr unsigned kMaxTables = 1000000;

// The root of a held buffer verified as T, or null when it does not verify.
template <typename T>
const T *verifiedRoot(const DataHolder &holder) {
    const uint8_t *data = holder.data();
    const uint32_t size = holder.size();
    if (data == nullptr || size < 8) {
        return nullptr;
    }
    const uint32_t rootOffset = flatbuffers::ReadScalar<uint32_t>(data + 4);
    if (rootOffset > size - 4) {
        return nullptr;
    }
    flatbuffers::Verifier verifier(data, size, kMaxDepth, kMaxTables, true);
    if (!verifier.VerifySizePrefixedBuffer<T>(nullptr)) {
        return nullptr;
    }
    return flatbuffers::GetSizePrefixedRoot<T>(data);
}

CMPX_EXPORT std::shared_ptr<DataHolder> mapForLoading(const std::string &path, const char *who);

// Maps the file, keeps its holder in `holder` and returns its verified root.
template <typename T>
const T *loadFromHolder(const std::string &path, std::shared_ptr<DataHolder> &holder) {
    holder = mapForLoading(path, "loadFromHolder: could not map ");
    if (holder->data() == nullptr) {
        throwNullPointer(kSerializationUnit, 79);
    }
    const T *root = verifiedRoot<T>(*holder);
    if (root == nullptr) {
        throw std::runtime_error("Unable to verify " + path);
    }
    return root;
}

// A held buffer and the identifier at its bytes 8..11, for callers that
// tell a file's type from the file itself.
struct HeldBuffer {
    std::shared_ptr<DataHolder> holder;
    std::string fileId;
};

CMPX_EXPORT HeldBuffer loadFileReturnFileId(const std::string &path);
CMPX_EXPORT HeldBuffer loadStreamReturnFileId(std::istream &in);

// The root of a buffer already held, verified as T.
template <typename T>
const T *loadFileFromHolder(const std::shared_ptr<DataHolder> &holder) {
    if (!holder || holder->data() == nullptr) {
        throwNullPointer(kSerializationUnit, 60);
    }
    const T *root = verifiedRoot<T>(*holder);
    if (root == nullptr) {
        throw std::runtime_error(std::string("loadFileFromHolder: Unable to verify ") + typeid(T).name());
    }
    return root;
}

// Reads the next buffer of the stream into `holder` and returns its
// verified root.
template <typename T>
const T *loadFromStream(std::istream &in, std::shared_ptr<DataHolder> &holder) {
    holder = std::make_shared<InputStreamingDataHolder>(in);
    if (holder->data() == nullptr) {
        throw std::runtime_error(std::string("Could not load data of type ") + typeid(T).name() + " from istream");
    }
    const T *root = verifiedRoot<T>(*holder);
    if (root == nullptr) {
        throw std::runtime_error("Unable to verify stream");
    }
    return root;
}

// Packs the object form into a size-prefixed buffer with the identifier and
// hands it to the holder.
template <typename ObjectT>
void writeToHolder(const ObjectT &object, const char *identifier, CanHold &target) {
    flatbuffers::FlatBufferBuilder builder(1024);
    const auto root = ObjectT::TableType::Pack(builder, &object);
    builder.FinishSizePrefixed(root, identifier);
    target.hold(builder.Release());
}

template <typename ObjectT>
void writeToPath(const ObjectT &object, const char *identifier, const std::string &path) {
    MapDataHolder holder(path, true);
    writeToHolder(object, identifier, holder);
}

template <typename ObjectT>
void writeToStream(const ObjectT &object, const char *identifier, std::ostream &out) {
    OutputStreamingDataHolder holder(out);
    writeToHolder(object, identifier, holder);
}

// Element type code of an array record, looked up by the element type's
// run-time type among the ten stored types; any other type raises
// std::runtime_error "Type <name> not recognized".
CMPX_EXPORT ValueType elementTypeCode(const std::type_info &type);

template <typename T>
ValueType elementTypeCode() {
    return elementTypeCode(typeid(T));
}

// The enumeration's name of a code; empty outside 0..9.
CMPX_EXPORT std::string valueTypeName(int code);

// Record identifiers.
constexpr const char *kBitSetId = "BTST";
constexpr const char *kRankingBitSetId = "RKBS";
constexpr const char *kSelectingBitSetId = "SLBS";
constexpr const char *kRankSelectBitSetId = "RSBS";
constexpr const char *kTableId = "NLNT";
constexpr const char *kCompactIntegerArrayId = "CPIN";
constexpr const char *kCompactIntegerArrayWithOffsetId = "CIWO";
constexpr const char *kSparseArrayId = "SPAR";
constexpr const char *kEliasFanoId = "ELFN";
constexpr const char *kFredrikssonNikitinId = "FRNK";
constexpr const char *kPforId = "PFOR";
constexpr const char *kDashId = "DASH";
constexpr const char *kTrieId = "TRIE";
constexpr const char *kDefaultValueTrieId = "DVTR";
constexpr const char *kPackedSymbolTableId = "PKSM";
constexpr const char *kCatalogId = "CERC";

}  // namespace serialization
}  // namespace compact

#endif
