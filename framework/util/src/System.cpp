#include "vantorutil/System.h"

#include "vantorutil/Log.h"

#include <cutils/properties.h>
#include <port/port_path.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace corvane {
namespace util {

std::string System::tempFolder() { return port::path("/data/qvx/"); }
std::string System::etcFolder() { return port::path("/system/etc/"); }
std::string System::shareFolder() { return port::path("/system/local/share/"); }
std::string System::dataFolder() { return port::path("/data/"); }
std::string System::hybridrouterFolder() { return port::path("/data/hybridrouter/"); }

int System::execute(const char* command) { return std::system(command); }

std::string System::getProperty(const char* name, const char* defaultValue) {
    if (!name) {
        VU_LOGE("Cannot get property that is null");
        return std::string();
    }
    if (!defaultValue) {
        VU_LOGE("Cannot get property with a null default value");
        return std::string();
    }
    char buffer[PROPERTY_VALUE_LIMIT] = {};
    if (property_get(name, buffer, defaultValue) < 1) {
        VU_LOGE("Cannot get property does not exist");
        return std::string();
    }
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

bool System::getPropertyBool(const char* name, bool defaultValue) {
    if (!name) {
        VU_LOGE("Cannot get property that is null");
        return false;
    }
    return property_get_bool(name, defaultValue ? 1 : 0) > 0;
}

int System::getPropertyInt(const char* name, int defaultValue) {
    if (!name) {
        VU_LOGE("Cannot get property that is null");
        return defaultValue;
    }
    return property_get_int32(name, defaultValue);
}

bool System::setProperty(const char* name, const char* value) {
    if (!name) {
        VU_LOGE("Cannot set property that is null");
        return false;
    }
    if (strlen(name) >= PROPERTY_NAME_LIMIT) {
        VU_LOGE("Property name is too long");
        return false;
    }
    if (!value) {
        VU_LOGE("Cannot set property with null value");
        return false;
    }
    int result = property_set(name, value);
    if (result != 0) {
        VU_LOGE("Set property failed: %d", result);
        return false;
    }
    return true;
}

namespace {
bool bootTimeNanos(int64_t& out, int& error) {
    struct timespec ts;
    error = clock_gettime(CLOCK_BOOTTIME, &ts);
    if (error != 0) return false;
    out = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return true;
}
}  // namespace

bool System::getCurrentBootTimePoint(TimePoint& out) {
    int64_t ns = 0;
    int error = 0;
    if (!bootTimeNanos(ns, error)) {
        VU_LOGE("Unable to fetch clock boot time, something went wrong. Error code - %d", error);
        return false;
    }
    out = TimePoint(std::chrono::nanoseconds(ns));
    return true;
}

bool System::getCurrentBootTimeMillis(std::chrono::milliseconds& out) {
    int64_t ns = 0;
    int error = 0;
    if (!bootTimeNanos(ns, error)) {
        VU_LOGE("Unable to fetch clock boot time, something went wrong. Error code - %d", error);
        return false;
    }
    out = std::chrono::milliseconds(ns / 1000000);
    return true;
}

}  // namespace util
}  // namespace corvane
