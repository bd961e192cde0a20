// Small readers of the supplicant's reply and notification texts.
#ifndef WLANCORE_TEXTUTILS_H
#define WLANCORE_TEXTUTILS_H

#include <string>

namespace wlan {

// The text after `key` up to the next blank (or the end); `out` stays as it
// was when the key is missing.
void get_value(const std::string text, const std::string key, std::string *out);
// The same read as a decimal number: -1 when the key is missing or the
// value is not one (logged).
void get_value(const std::string text, const std::string key, int *out);
// Of a reply of NAME=value lines: the value (unchanged, up to its line's
// end) of the first line whose trimmed name is `key`, else `defaultValue`.
std::string parse_value(const std::string &text, const char *key, const char *defaultValue);

}  // namespace wlan

#endif
