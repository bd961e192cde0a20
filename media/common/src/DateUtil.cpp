#include <cctype>

#include "media/common/FileDateUtil.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Common {

namespace {
constexpr int kTmYearBase = 1900;
constexpr uint32_t kSecondsPerHour = 3600;
constexpr uint32_t kSecondsPerMinute = 60;
constexpr size_t kDateFields = 3;
}  // namespace

int64_t DateUtil::getDateInSeconds(const std::string &text) {
    if (text.empty()) return 0;
    const std::time_t now = std::time(nullptr);
    std::tm broken{};
    gmtime_r(&now, &broken);
    broken.tm_isdst = 0;
    const auto parts = StringUtil::splitToString(text.substr(0, text.size() - 1), 'T');
    if (parts.size() < 2) return -1;  // no time part: a manifest error, not a crash
    const auto date = StringUtil::splitToInteger(parts[0], '-');
    const auto time = StringUtil::splitToInteger(parts[1], ':');
    if (date.size() < kDateFields || time.size() < kDateFields) return -1;
    broken.tm_year = date[0] - kTmYearBase;
    broken.tm_mon = date[1] - 1;
    broken.tm_mday = date[2];
    broken.tm_hour = time[0];
    broken.tm_min = time[1];
    broken.tm_sec = time[2];
    return static_cast<int64_t>(std::mktime(&broken));
}

int64_t DateUtil::getSecondsOf(std::time_t utc) {
    std::tm broken{};
    gmtime_r(&utc, &broken);
    broken.tm_isdst = 0;
    return static_cast<int64_t>(std::mktime(&broken));
}

std::tm *DateUtil::getCurrTime() {
    const std::time_t now = std::time(nullptr);
    return std::gmtime(&now);
}

double DateUtil::getDurationInSeconds(const std::string &text) {
    size_t position = 0;
    while (position < text.size() && !std::isdigit(static_cast<unsigned char>(text[position]))) ++position;
    if (position == text.size()) return -1.0;
    std::string upper = text;
    StringUtil::toUpperCase(upper);
    long hours = 0;
    long minutes = 0;
    double seconds = 0;
    const size_t h = upper.find('H', position);
    if (h != std::string::npos) {
        hours = StringUtil::convertString<long>(upper.substr(position, h - position), 0);
        position = h + 1;
    }
    const size_t m = upper.find('M', position);
    if (m != std::string::npos) {
        minutes = StringUtil::convertString<long>(upper.substr(position, m - position), 0);
        position = m + 1;
    }
    const size_t s = upper.find('S', position);
    if (s != std::string::npos) seconds = StringUtil::convertString<double>(upper.substr(position, s - position), 0.0);
    const uint32_t whole = static_cast<uint32_t>(hours) * kSecondsPerHour + static_cast<uint32_t>(minutes) * kSecondsPerMinute;
    const double total = static_cast<double>(whole) + seconds;
    if (total == 0.0) return StringUtil::convertString<double>(upper.substr(position), -1.0);
    return total;
}

}  // namespace Common
}  // namespace Media
