#include "traitkit/Temperature.h"

#include <string>

namespace smarthome {

namespace {

constexpr const char* SCALE_TEXTS[] = {"CELSIUS", "FAHRENHEIT", "KELVIN"};
constexpr int SCALE_COUNT = 3;

}  // namespace

std::ostream& operator<<(std::ostream& out, const Temperature::Scale& scale) {
    if (scale >= 0 && scale < SCALE_COUNT) {
        out << SCALE_TEXTS[scale];
    }
    return out;
}

std::istream& operator>>(std::istream& in, Temperature::Scale& scale) {
    std::string word;
    in >> word;
    for (int i = 0; i < SCALE_COUNT; ++i) {
        if (word == SCALE_TEXTS[i]) {
            scale = static_cast<Temperature::Scale>(i);
            return in;
        }
    }
    in.setstate(std::ios::failbit);
    return in;
}

std::ostream& operator<<(std::ostream& out, const Temperature& temperature) {
    return out << "{" << "value" << "=" << temperature.value << "," << "scale" << "=" << temperature.scale << "}";
}

}  // namespace smarthome
