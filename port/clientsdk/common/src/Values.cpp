#include "clientsdk/Values.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <sstream>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {

namespace {
constexpr size_t kMacLength = 17;
constexpr size_t kMaskedPrefix = 12;  // "XX:XX:XX:XX:"
}  // namespace

void logOptionalHasNoValue() {
    logger::ocsdkError(logger::LogEntry("Optional", "valueFailed").d("reason", "optionalHasNoValue"));
}

std::string TypeIndex::getName() const {
    std::ostringstream out;
    out << '[' << std::hex << reinterpret_cast<uintptr_t>(m_info) << ']';
    return out.str();
}

std::unique_ptr<DeviceInfo> DeviceInfo::create(const std::string& clientId, const std::string& productId,
                                               const std::string& deviceSerialNumber,
                                               const std::string& manufacturerName, const std::string& description,
                                               const std::string& friendlyName, const std::string& deviceType,
                                               const std::string& defaultEndpointId,
                                               const std::string& registrationKey, const std::string& productIdKey) {
    const char* missing = clientId.empty()             ? "clientIdEmpty"
                          : productId.empty()          ? "productIdEmpty"
                          : deviceSerialNumber.empty() ? "deviceSerialNumberEmpty"
                                                       : nullptr;
    if (missing) {
        logger::ocsdkError(logger::LogEntry("DeviceInfo", "createFailed").d("reason", missing));
        return nullptr;
    }
    std::unique_ptr<DeviceInfo> info(new DeviceInfo());
    info->m_clientId = clientId;
    info->m_productId = productId;
    info->m_serialNumber = deviceSerialNumber;
    info->m_manufacturerName = manufacturerName;
    info->m_description = description;
    info->m_friendlyName = friendlyName;
    info->m_deviceType = deviceType;
    info->m_defaultEndpointId =
        defaultEndpointId.empty() ? clientId + "::" + productId + "::" + deviceSerialNumber : defaultEndpointId;
    info->m_registrationKey = registrationKey;
    info->m_productIdKey = productIdKey;
    return info;
}

std::unique_ptr<MacAddressString> MacAddressString::create(const std::string& text) {
    if (text.size() != kMacLength) return nullptr;
    for (size_t i = 0; i < kMacLength; ++i) {
        const bool separator = i % 3 == 2;
        if (separator ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return nullptr;
    }
    return std::unique_ptr<MacAddressString>(new MacAddressString(text));
}

std::string MacAddressString::getTruncatedString() const {
    return "XX:XX:XX:XX:" + m_text.substr(kMaskedPrefix);
}

namespace filesystem {

bool exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool makeDirectory(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace filesystem
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
