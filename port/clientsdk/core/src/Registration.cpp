#include "clientsdk/core/Registration.h"

#include <algorithm>
#include <cctype>

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace endpoints {

namespace {

constexpr size_t kMaxEndpointIdLength = 256;
constexpr size_t kMaxTextLength = 128;

bool lengthWithin(const std::string& text, size_t maximum) {
    return !text.empty() && text.size() <= maximum;
}

}  // namespace

bool isEndpointIdValid(const std::string& endpointId) {
    static const std::string kExtra = "_-=#;:?@&";
    return lengthWithin(endpointId, kMaxEndpointIdLength) &&
           std::all_of(endpointId.begin(), endpointId.end(), [](unsigned char c) {
               return std::isalnum(c) || kExtra.find(static_cast<char>(c)) != std::string::npos;
           });
}

bool isFriendlyNameValid(const std::string& friendlyName) { return lengthWithin(friendlyName, kMaxTextLength); }
bool isDescriptionValid(const std::string& description) { return lengthWithin(description, kMaxTextLength); }
bool isManufacturerNameValid(const std::string& manufacturerName) {
    return lengthWithin(manufacturerName, kMaxTextLength);
}

}  // namespace endpoints
}  // namespace utils

namespace sdkInterfaces {
namespace endpoints {

const char* registrationResultToString(EndpointRegistrationManagerInterface::RegistrationResult result) {
    using R = EndpointRegistrationManagerInterface::RegistrationResult;
    switch (result) {
        case R::SUCCEEDED: return "SUCCEEDED";
        case R::CONFIGURATION_ERROR: return "CONFIGURATION_ERROR";
        case R::INTERNAL_ERROR: return "INTERNAL_ERROR";
        case R::PENDING_REGISTRATION: return "PENDING_REGISTRATION";
        case R::PENDING_DEREGISTRATION: return "PENDING_DEREGISTRATION";
        case R::PENDING_UPDATE: return "PENDING_UPDATE";
        case R::ALREADY_REGISTERED: return "ALREADY_REGISTERED";
    }
    return "UNKNOWN";
}

std::ostream& operator<<(std::ostream& stream, EndpointRegistrationManagerInterface::RegistrationResult result) {
    return stream << registrationResultToString(result);
}

}  // namespace endpoints
}  // namespace sdkInterfaces
}  // namespace qvxCommon
}  // namespace orlinClientSDK
