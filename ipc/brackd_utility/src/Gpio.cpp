#include "brackd/Gpio.h"

#include "brackd_log.h"
#include "port/port_path.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <string>

namespace util {

namespace {

std::string gpioDir(unsigned gpio) { return port::path("/sys/class/gpio/gpio" + std::to_string(gpio)); }

}  // namespace

#define GPIO_ERROR(event, gpio)                                                                             \
    do {                                                                                                    \
        int err_ = errno;                                                                                   \
        BRACKD_LOG(brackd::LOG_ERROR, "E gpio:" event ":err=%d,gpio=%d:%s", err_, static_cast<int>(gpio), \
                   strerror(err_));                                                                         \
    } while (0)

int gpio_export_output(unsigned gpio, int initialHigh) {
    const std::string direction = gpioDir(gpio) + "/direction";
    std::ifstream current(direction);
    if (current.is_open()) {  // already exported: it must be an output
        std::string line;
        std::getline(current, line);
        if (current.bad()) {
            GPIO_ERROR("gpioDirectionReadError", gpio);
            return -1;
        }
        if (line != "out") {
            GPIO_ERROR("gpioIsWrongDirection", gpio);
            return -1;
        }
        return 0;
    }

    std::ofstream exporter(port::path("/sys/class/gpio/export"));
    exporter << gpio << '\n' << std::flush;
    if (!exporter) {
        GPIO_ERROR("exportGpioFailed", gpio);
        return -1;
    }
    exporter.close();

    std::ofstream out(direction);
    out << (initialHigh ? "high" : "low") << '\n' << std::flush;
    if (!out) {
        GPIO_ERROR("gpioDirectionOutFailed", gpio);
        return -1;
    }
    return 0;
}

namespace {
/* Writes the value file; false (errno kept) when the stream failed. The
 * callers write the one error line that names their step. */
bool writeValue(unsigned gpio, int value) {
    std::ofstream out(gpioDir(gpio) + "/value");
    out << value << '\n' << std::flush;
    if (!out) {
        int err = errno;
        out.close();
        errno = err;
        return false;
    }
    out.close();  // a failing close is ignored
    return true;
}
}  // namespace

int gpio_set_value(unsigned gpio, int value) {
    if (!writeValue(gpio, value)) {
        GPIO_ERROR("gpioOutputFailed", gpio);
        return -1;
    }
    return 0;
}

int gpio_pulse(unsigned gpio, unsigned usecs, bool level) {
    if (!writeValue(gpio, level ? 0 : 1)) {
        GPIO_ERROR("gpioOutputV0Failed", gpio);
        return -1;
    }
    if (usecs) std::this_thread::sleep_for(std::chrono::microseconds(usecs));
    if (!writeValue(gpio, level ? 1 : 0)) {
        GPIO_ERROR("gpioOutputV1Failed", gpio);
        return -1;
    }
    return 0;
}

}  // namespace util
