/* A temperature: a number and its scale, with the text forms that log lines
 * and stored rows use. */
#ifndef TRAITKIT_TEMPERATURE_H
#define TRAITKIT_TEMPERATURE_H

#include <cstdint>
#include <istream>
#include <ostream>

#include "traitkit_export.h"

namespace smarthome {

struct TRAITKIT_EXPORT Temperature {
    enum Scale : int32_t { CELSIUS = 0, FAHRENHEIT = 1, KELVIN = 2 };

    double value = 0.0;
    Scale scale = CELSIUS;
};

// The scale's name; nothing for a value outside the three.
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const Temperature::Scale& scale);
// One word; a word that names no scale sets failbit and leaves `scale` alone.
TRAITKIT_EXPORT std::istream& operator>>(std::istream& in, Temperature::Scale& scale);
// {value=<default double form>,scale=<name>}
TRAITKIT_EXPORT std::ostream& operator<<(std::ostream& out, const Temperature& temperature);

}  // namespace smarthome

#endif
