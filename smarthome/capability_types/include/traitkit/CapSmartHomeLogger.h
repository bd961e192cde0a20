/* The logger of the capability library: a smart-home logger tagged
 * "SmartHome:Cap:<name>", optionally followed by "(<masked id>)". */
#ifndef TRAITKIT_CAP_SMART_HOME_LOGGER_H
#define TRAITKIT_CAP_SMART_HOME_LOGGER_H

#include <string>

#include "hearthbase/SmartHomeLogger.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT CapSmartHomeLogger : public SmartHomeLogger {
public:
    explicit CapSmartHomeLogger(const std::string& name);
    // The identifier (a device label) is shown masked and shortened.
    CapSmartHomeLogger(const std::string& name, const std::string& id);
};

}  // namespace smarthome

#endif
