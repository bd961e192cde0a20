#include "compact/serialization/transform.h"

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

std::string valueTypeName(int code) {
    if (code < 0 || code > static_cast<int>(ValueType::MAX)) {
        return "";
    }
    return EnumNameValueType(static_cast<ValueType>(code));
}

}  // namespace serialization
}  // namespace compact
