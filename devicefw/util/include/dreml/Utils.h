/* The framework's status codes and their names. */
#ifndef DREML_UTILS_H
#define DREML_UTILS_H

#include <cstdint>
#include <string>

#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

enum DremlStatus : int32_t {
    DREML_STATUS_OK = 0,
    DREML_STATUS_EINVAL = 1,
    DREML_STATUS_ENOTSUP = 2,
    DREML_STATUS_ECOMM = 3,
    DREML_STATUS_ENOTCONN = 4,
    DREML_STATUS_ENOTREG = 5,
    DREML_STATUS_EFATAL = 6,
    DREML_STATUS_TRY_AGAIN = 7,
    DREML_STATUS_EDBFULL = 8,
    DREML_STATUS_EREQUESTFAILURE = 9,
    DREML_STATUS_EBADDATA = 10,
    DREML_STATUS_ENOTREADY = 11,
    DREML_STATUS_ETHROTTLED = 12,
    DREML_STATUS_EBADREQUEST = 13,
};

class DREMLUTIL_EXPORT Utils {
public:
    // Names for 0 to 7; "DREML_STATUS_UNKNOWN" for any other value.
    static std::string getDremlStatusString(int32_t status);
};

}  // namespace dreml
}  // namespace devicefw

#endif
