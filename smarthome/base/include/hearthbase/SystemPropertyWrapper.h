/* The smart-home components' single way to read device system properties. */
#ifndef HEARTHBASE_SYSTEM_PROPERTY_WRAPPER_H
#define HEARTHBASE_SYSTEM_PROPERTY_WRAPPER_H

#include <string>

#include "hearthbase_export.h"

namespace smarthome {

class HEARTHBASE_EXPORT SystemPropertyWrapper {
public:
    // The value, or "" when the property is not set.
    std::string getSystemProperty(const std::string& name);
    // Presence, not truth: any non-empty value counts, "0" and "false" too.
    bool isSystemPropertyEnabled(const std::string& name);
    int getIntSystemProperty(const std::string& name, int defaultValue);
    bool getBoolSystemProperty(const std::string& name, bool defaultValue);
};

}  // namespace smarthome

#endif
