#include "clientsdk/core/WiFi.h"

namespace orlinClientSDK {
namespace wifiProfileManagerInterfaces {

namespace {

class WiFiErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "WiFi"; }
    std::string message(int value) const override {
        switch (static_cast<WiFiError>(value)) {
            case WiFiError::TIMED_OUT: return "timed out";
            case WiFiError::UNKNOWN: return "unknown error";
            case WiFiError::REFUSED: return "refused";
            case WiFiError::NOT_FOUND: return "profile not found";
        }
        return "unknown error";
    }
};

}  // namespace

const std::error_category& getWiFiErrorCategory() {
    static const WiFiErrorCategory category;
    return category;
}

std::error_condition make_error_condition(WiFiError error) {
    return std::error_condition(static_cast<int>(error), getWiFiErrorCategory());
}

}  // namespace wifiProfileManagerInterfaces
}  // namespace orlinClientSDK
