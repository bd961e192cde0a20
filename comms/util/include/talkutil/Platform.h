// The calling stack's view of the device: clocks, name servers, the CA
// folder, identity and the SIP user agent text.
#ifndef TALKUTIL_PLATFORM_H
#define TALKUTIL_PLATFORM_H

#include <ujohal_device_info.h>

#include <ctime>
#include <string>
#include <vector>

#include "talkutil_export.h"

namespace commsPackage {

class TALKUTIL_EXPORT Platform {
public:
    enum class ScreenOrientation { PORTRAIT, LANDSCAPE };
    enum class ScreenRotation { ROTATION_0, ROTATION_90, ROTATION_180, ROTATION_270 };
    struct DeviceInfo {
        std::string deviceType;
        std::string deviceSerial;
        std::string deviceName;
    };

    static timespec getSystemTime();
    static timespec getMonotonicTime();
    // The DHCP name servers "dhcp.wlan0.dns1", "...dns2", ... up to the
    // first one unset.
    static std::vector<std::string> getNameServers();
    // The CA certificate folder (device path, redirected by PORT_ROOT).
    static std::string getRootCaCertFilePath();
    static bool isCameraPresentOnDevice();
    static bool getDeviceOrientation(ScreenOrientation &orientation, ScreenRotation &rotation);
    static void getDeviceInfo(DeviceInfo &info);
    static void populateUserAgent(std::string &userAgent, const std::string &version);
    static int createDir(const std::string &path, const std::string &mode);
};

// The value of one device-information entry, empty when it cannot be read.
TALKUTIL_EXPORT std::string getDeviceInfoFromUjoHal(ujohal_device_info_entry_t entry);

class TALKUTIL_EXPORT StringUtils {
public:
    static std::string trim(const std::string &text);
    // The text between the first `start` and the next `end` after it.
    static std::string extract(const std::string &text, const std::string &start, const std::string &end);
    // Maximal runs of characters outside the set `delimiters`.
    static std::vector<std::string> split(const std::string &text, const std::string &delimiters);
    static bool startsWith(const std::string &text, const std::string &prefix);
    static std::string joinOn(const std::vector<std::string> &parts, const char *separator);
    static bool equalsIgnoreCase(const std::string &first, const std::string &second);
    // Every occurrence, left to right, never searching inserted text; an
    // empty `from` changes nothing.
    static void replaceSubString(std::string &text, const std::string &from, const std::string &to);
};

// Decoder of the URL-safe Base64 alphabet without padding.
class TALKUTIL_EXPORT Base64Decoder {
public:
    static void initInverseTable();
    // Empty when any byte is outside the alphabet (padding included).
    static std::string base64UrlDecode(const std::string &input);

private:
    static int inverseTable[256];
    static bool inverseTableInitialized;
};

class TALKUTIL_EXPORT CallProviderType {
public:
    // "Unknown" for a code name not in the table (case-sensitive).
    static std::string codeNameToDisplayName(const std::string &codeName);
};

}  // namespace commsPackage

#endif
