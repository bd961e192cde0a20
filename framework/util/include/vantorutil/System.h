/* Device folders, command execution, checked system-property access and the
 * boot-time clock. */
#ifndef VANTORUTIL_SYSTEM_H
#define VANTORUTIL_SYSTEM_H

#include "vantorutil_base_export.h"

#include <chrono>
#include <string>

namespace corvane {
namespace util {

class VANTORUTIL_BASE_EXPORT System {
public:
    // A time point of the boot-time clock, which keeps counting in suspend.
    using TimePoint = std::chrono::steady_clock::time_point;

    // Longest name (exclusive) that setProperty writes, and the size of the
    // buffer values are read into.
    static constexpr size_t PROPERTY_NAME_LIMIT = 92;
    static constexpr size_t PROPERTY_VALUE_LIMIT = 92;

    static std::string tempFolder();
    static std::string etcFolder();
    static std::string shareFolder();
    static std::string dataFolder();
    static std::string hybridrouterFolder();

    // The status of system(command), unchanged.
    static int execute(const char* command);

    static std::string getProperty(const char* name, const char* defaultValue);
    static bool getPropertyBool(const char* name, bool defaultValue);
    static int getPropertyInt(const char* name, int defaultValue);
    static bool setProperty(const char* name, const char* value);

    // Both leave `out` unchanged when the clock cannot be read.
    static bool getCurrentBootTimePoint(TimePoint& out);
    static bool getCurrentBootTimeMillis(std::chrono::milliseconds& out);
};

}  // namespace util
}  // namespace corvane

#endif
