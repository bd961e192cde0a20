/* The device's identity and locale as the maker provisions them, and the
 * voice-service endpoint in use.
 *
 * Factory values (serial number, device type id, product name, factory and
 * device-data locales) come from the JSON object in "/deviceprop.json"
 * (under the port root), read on every call; a missing file, a missing key
 * or a value that is not a text reads as empty. The locale the user chose
 * and an endpoint override live in the property store. */
#ifndef VANTORAPP_DEVICE_PROP_H
#define VANTORAPP_DEVICE_PROP_H

#include <string>

#include "fwadapters_export.h"

namespace corvane {
namespace vantorApp {

class FWADAPTERS_EXPORT DeviceProp {
public:
    // The property holding the device's locale ("persist.vantor.locale").
    static const char* const SYS_PROP_VANTOR_LOCALE;
    // The property holding an endpoint override ("persist.vantor.endpoint").
    static const char* const SYS_PROP_VANTOR_ENDPOINT;
    // The factory file, a device path ("/deviceprop.json").
    static const char* const DEVICE_PROP_FILE;

    static std::string getDeviceSerial();
    static std::string getDeviceTypeId();
    static std::string getProductName();

    // The device's locale property, else the factory locale, else `defaultLocale`.
    static std::string getLocale(const std::string& defaultLocale);
    // Records the primary locale; false when the store refused it.
    static bool setLocale(const std::string& locale);
    // The factory-provisioned locale ("morvikLocale").
    static std::string getMorvikLocale();
    // The locale of the device data ("divuLocale").
    static std::string getDivuLocale();

    // The endpoint override, or `defaultEndpoint` when none is set.
    static std::string getEndpoint(const std::string& defaultEndpoint);
    // Clears the override once it has been taken.
    static bool resetEndpoint();
};

class FWADAPTERS_EXPORT QVXEndpoint {
public:
    // The voice-service endpoint in use, written by the gateway's user.
    static std::string s_currentQVXEndpoint;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
