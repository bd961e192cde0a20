#include "wlancore/TextUtils.h"

#include <sstream>
#include <stdexcept>

#include "Log.h"

namespace wlan {

namespace {

std::string trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

void get_value(const std::string text, const std::string key, std::string *out) {
    const size_t at = text.find(key);
    if (at == std::string::npos || !out) return;
    const size_t from = at + key.size();
    const size_t end = text.find(' ', from);
    *out = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

void get_value(const std::string text, const std::string key, int *out) {
    if (!out) return;
    *out = -1;
    std::string value;
    if (text.find(key) == std::string::npos) return;
    get_value(text, key, &value);
    try {
        *out = std::stoi(value, nullptr, 10);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", "wifi_mgr", "void get_value(const std::string, const std::string, int *)",
                 374, e.what());
        *out = -1;
    }
}

std::string parse_value(const std::string &text, const char *key, const char *defaultValue) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (trimmed(line.substr(0, equals)) == key) return line.substr(equals + 1);
    }
    return defaultValue ? defaultValue : "";
}

}  // namespace wlan
