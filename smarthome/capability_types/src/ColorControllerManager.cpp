/*
 * Translates colour modes to fixed texts and back through one shared table, so the two directions
 * stay in step. Values missing from the table become the unknown text or the unknown mode, not an
 * error.
 */
#include "traitkit/ColorControllerManager.h"

namespace smarthome {

namespace {

struct ModeText {
    ColorControllerManager::ColorMode mode;
    const char* text;
};

constexpr char UNKNOWN_TEXT[] = "ColorModeUnknown";

// The modes with texts of their own; every other value reads as unknown.
constexpr ModeText NAMED_MODES[] = {
    {ColorControllerManager::COLOR_MODE_HUE_SATURATION, "ColorModeHueSaturation"},
    {ColorControllerManager::COLOR_MODE_XY, "ColorModeXy"},
    {ColorControllerManager::COLOR_MODE_COLOR_TEMPERATURE, "ColorModeColorTemperature"},
};

}  // namespace

std::string ColorControllerManager::toString(ColorMode mode) {
    for (const ModeText& entry : NAMED_MODES) {
        if (entry.mode == mode) {
            return entry.text;
        }
    }
    return UNKNOWN_TEXT;
}

// Compares the whole text, case included: "ColorModeXy" gives COLOR_MODE_XY, while "colormodexy"
// gives COLOR_MODE_UNKNOWN.
ColorControllerManager::ColorMode ColorControllerManager::toColorMode(const std::string& text) {
    for (const ModeText& entry : NAMED_MODES) {
        if (text == entry.text) {
            return entry.mode;
        }
    }
    return COLOR_MODE_UNKNOWN;
}

}  // namespace smarthome
