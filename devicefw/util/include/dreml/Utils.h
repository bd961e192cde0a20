/* The framework's status codes, their names and the service-address deleter. */
#ifndef DREML_UTILS_H
#define DREML_UTILS_H

#include <cstdint>
#include <functional>
#include <string>

#include "dremlutil_export.h"
#include "port/dreml/DremlTypes.h"

namespace devicefw {
namespace dreml {

// One status enumeration for the daemon and the libraries it calls.
using ::port::dreml::DremlStatus;
using ::port::dreml::DREML_STATUS_OK;
using ::port::dreml::DREML_STATUS_EINVAL;
using ::port::dreml::DREML_STATUS_ENOTSUP;
using ::port::dreml::DREML_STATUS_ECOMM;
using ::port::dreml::DREML_STATUS_ENOTCONN;
using ::port::dreml::DREML_STATUS_ENOTREG;
using ::port::dreml::DREML_STATUS_EFATAL;
using ::port::dreml::DREML_STATUS_TRY_AGAIN;
using ::port::dreml::DREML_STATUS_EDBFULL;
using ::port::dreml::DREML_STATUS_EREQUESTFAILURE;
using ::port::dreml::DREML_STATUS_EBADDATA;
using ::port::dreml::DREML_STATUS_ENOTREADY;
using ::port::dreml::DREML_STATUS_ETHROTTLED;
using ::port::dreml::DREML_STATUS_EBADREQUEST;

class DREMLUTIL_EXPORT Utils {
public:
    // Names for 0 to 7; "DREML_STATUS_UNKNOWN" for any other value.
    static std::string getDremlStatusString(int32_t status);

    // Releases a plain service-address record: its address text (for an
    // IPv4 or IPv6 record, when present) as an array, then the record.
    static std::function<void(::port::dreml::DremlServiceAddressRecord*)> getServiceAddressDeleter();
};

}  // namespace dreml
}  // namespace devicefw

#endif
