/*
 * Loads serialized buffers from a file or a stream and pairs the holder of the bytes with the file
 * identifier read from them, so a caller can tell what kind of data it got. The throw helpers give
 * errors a common form. The last two functions lead from a C++ element type to its stored code and
 * from a code to its name.
 */
#include "compact/serialization/transform.h"

#include <typeindex>
#include <unordered_map>

namespace compact {
namespace serialization {

void throwNullPointer(const char *unit, int line) {
    throw std::invalid_argument(std::string("Null pointer in ") + unit + " line " + std::to_string(line));
}

void throwInconsistent(const std::string &message) {
    throw std::invalid_argument(message);
}

std::shared_ptr<DataHolder> mapForLoading(const std::string &path, const char *who) {
    std::shared_ptr<DataHolder> holder = std::make_shared<MapDataHolder>(path, false);
    if (!holder) {
        throw std::runtime_error(who + path);
    }
    return holder;
}

namespace {

// A size-prefixed FlatBuffer starts with a 4-byte length and a 4-byte root offset, so its
// identifier fills bytes 8 to 11.
constexpr size_t kIdOffset = 8;
constexpr size_t kIdLength = 4;

std::string fileIdOf(const DataHolder &holder) {
    // Below 12 bytes there is no room for an identifier; the empty string says so without reading
    // past the end.
    if (holder.size() < kIdOffset + kIdLength) {
        return "";
    }
    return std::string(reinterpret_cast<const char *>(holder.data()) + kIdOffset, kIdLength);
}

}  // namespace

HeldBuffer loadFileReturnFileId(const std::string &path) {
    HeldBuffer result;
    result.holder = mapForLoading(path, "loadFileReturnFileId: could not map ");
    if (result.holder->data() == nullptr) {
        throwNullPointer(kSerializationUnit, 52);
    }
    result.fileId = fileIdOf(*result.holder);
    return result;
}

HeldBuffer loadStreamReturnFileId(std::istream &in) {
    HeldBuffer result;
    result.holder = std::make_shared<InputStreamingDataHolder>(in);
    // The holder's constructor returns quietly on a short stream, so the failure is turned into an
    // exception here.
    if (result.holder->data() == nullptr) {
        throw std::runtime_error("loadStreamReturnFileId: Could not load data of type from istream");
    }
    result.fileId = fileIdOf(*result.holder);
    return result;
}

ValueType elementTypeCode(const std::type_info &type) {
    static const std::unordered_map<std::type_index, ValueType> kCodes = {
        {typeid(signed char), ValueType::Byte},
        {typeid(double), ValueType::Double},
        {typeid(float), ValueType::Float},
        {typeid(int), ValueType::Integer},
        {typeid(long long), ValueType::Long},
        {typeid(short), ValueType::Short},
        {typeid(unsigned char), ValueType::UnsignedByte},
        {typeid(unsigned int), ValueType::UnsignedInteger},
        {typeid(unsigned long long), ValueType::UnsignedLong},
        {typeid(unsigned short), ValueType::UnsignedShort},
    };
    // long and unsigned long have no entry and are distinct from the long long types even at equal
    // width, so they end in the throw below.
    const auto found = kCodes.find(std::type_index(type));
    if (found == kCodes.end()) {
        throw std::runtime_error(std::string("Type ") + type.name() + " not recognized");
    }
    return found->second;
}

std::string valueTypeName(int code) {
    // The range is checked before the cast, so an unknown code gives an empty name.
    if (code < 0 || code > static_cast<int>(ValueType::MAX)) {
        return "";
    }
    return EnumNameValueType(static_cast<ValueType>(code));
}

}  // namespace serialization
}  // namespace compact
