#include "traitkit/CapSmartHomeLogger.h"

namespace smarthome {

namespace {
constexpr char CAP_TAG[] = "Cap";
}  // namespace

CapSmartHomeLogger::CapSmartHomeLogger(const std::string& name) : SmartHomeLogger({CAP_TAG, name.c_str()}) {}

CapSmartHomeLogger::CapSmartHomeLogger(const std::string& name, const std::string& id)
        : SmartHomeLogger({CAP_TAG, name.c_str()}, id) {}

}  // namespace smarthome
