/* The colour modes of a colour light and their stored texts. */
#ifndef TRAITKIT_COLOR_CONTROLLER_MANAGER_H
#define TRAITKIT_COLOR_CONTROLLER_MANAGER_H

#include <cstdint>
#include <string>

#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT ColorControllerManager {
public:
    enum ColorMode : int32_t {
        COLOR_MODE_UNKNOWN = 0,
        COLOR_MODE_HUE_SATURATION = 1,
        COLOR_MODE_XY = 2,
        COLOR_MODE_COLOR_TEMPERATURE = 3,
    };

    // "ColorModeUnknown" for every value outside 1..3.
    static std::string toString(ColorMode mode);
    // Exact, case-sensitive; any other text gives COLOR_MODE_UNKNOWN.
    static ColorMode toColorMode(const std::string& text);
};

}  // namespace smarthome

#endif
