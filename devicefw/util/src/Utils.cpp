#include "dreml/Utils.h"

namespace devicefw {
namespace dreml {

std::string Utils::getDremlStatusString(int32_t status) {
    static const char* const kNames[] = {
        "DREML_STATUS_OK",     "DREML_STATUS_EINVAL",   "DREML_STATUS_ENOTSUP", "DREML_STATUS_ECOMM",
        "DREML_STATUS_ENOTCONN", "DREML_STATUS_ENOTREG", "DREML_STATUS_EFATAL",  "DREML_STATUS_TRY_AGAIN",
    };
    constexpr int32_t kNamed = sizeof(kNames) / sizeof(kNames[0]);
    return status >= 0 && status < kNamed ? kNames[status] : "DREML_STATUS_UNKNOWN";
}

}  // namespace dreml
}  // namespace devicefw
