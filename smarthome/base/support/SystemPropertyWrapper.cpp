/*
 * Reads system properties through the System utility, passing the caller's default along or, for
 * text, an empty string.
 */
#include "hearthbase/SystemPropertyWrapper.h"

#include <vantorutil/System.h>

namespace smarthome {

using corvane::util::System;

std::string SystemPropertyWrapper::getSystemProperty(const std::string& name) {
    return System::getProperty(name.c_str(), "");
}

bool SystemPropertyWrapper::isSystemPropertyEnabled(const std::string& name) {
    // The value itself is not interpreted: a property set to "0" or "false" counts as enabled too.
    return !getSystemProperty(name).empty();
}

int SystemPropertyWrapper::getIntSystemProperty(const std::string& name, int defaultValue) {
    return System::getPropertyInt(name.c_str(), defaultValue);
}

bool SystemPropertyWrapper::getBoolSystemProperty(const std::string& name, bool defaultValue) {
    return System::getPropertyBool(name.c_str(), defaultValue);
}

}  // namespace smarthome
