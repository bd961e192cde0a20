/*
 * Masks IPv4 addresses in text and turns durations such as "PT1H2M3.456S" into milliseconds. The
 * two jobs are independent; input they cannot handle is logged and answered with a fixed value
 * instead of an exception.
 */
#include <regex>

#include "media/common/Logger.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Common {

namespace {
const char *const kTag = "Util";
constexpr double kMillisPerSecond = 1000;
constexpr double kSecondsPerHour = 3600;
constexpr double kSecondsPerMinute = 60;
constexpr size_t kDurationPrefixLength = 2;  // "PT"

double readNumber(const std::string &text) {
    std::istringstream in(text);
    double value = 0;
    // Empty or non-numeric text counts as 0, so a missing duration part adds nothing.
    if (!(in >> value)) return 0;
    return value;
}
}  // namespace

std::string Util::ipAddressFilter(const std::string &text) {
    try {
        static const std::regex kIpPattern(R"((\d{1,3}\.){3}\d{1,3})", std::regex::ECMAScript);
        return std::regex_replace(text, kIpPattern, "xxx");
    } catch (const std::exception &) {
        log(LOG_ERROR, LogEntry(kTag, "ipAddressFilter").add("reason", "failedToFilterIpAdress"));
        // The unfiltered text is not returned here, since it could still hold an address.
        return "failedToFilterLog";
    }
}

long long Util::convertToMilliSecFromString(const std::string &duration) {
    const size_t hour = duration.find('H');
    const size_t minute = duration.find('M');
    const size_t dot = duration.find('.');
    if (dot == std::string::npos) {
        log(LOG_ERROR, LogEntry(kTag, "convertToMilliSecFromString").add("Incorrect duration format", duration));
        return 0;
    }
    // An empty or reversed range gives "" rather than letting substr throw: in "PT5M.000S" the
    // seconds would start at the dot.
    auto slice = [&](size_t from, size_t to) -> std::string {
        if (from >= duration.size() || to <= from) return "";
        return duration.substr(from, to - from);
    };
    const std::string hours = hour == std::string::npos ? "0" : slice(kDurationPrefixLength, hour);
    const size_t minutesFrom = hour == std::string::npos ? kDurationPrefixLength : hour + 1;
    const std::string minutes = minute == std::string::npos ? "0" : slice(minutesFrom, minute);
    // Seconds start after the last unit letter present, or after the prefix if there is none.
    size_t secondsFrom = kDurationPrefixLength;
    if (minute != std::string::npos) {
        secondsFrom = minute + 1;
    } else if (hour != std::string::npos) {
        secondsFrom = hour + 1;
    }
    const std::string seconds = slice(secondsFrom, dot);
    // The end leaves out the closing unit letter. For "PT1H2M3.456S" the parts are 1, 2, 3 and
    // 456, so the sum is 456 + 3723 * 1000 = 3723456.
    const std::string fraction = slice(dot + 1, duration.size() - 1);
    const double total = readNumber(fraction) + (readNumber(seconds) + readNumber(hours) * kSecondsPerHour +
                                                 readNumber(minutes) * kSecondsPerMinute) *
                                                    kMillisPerSecond;
    return static_cast<long long>(total);
}

}  // namespace Common
}  // namespace Media
