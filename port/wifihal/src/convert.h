// Conversions between the HAL's byte records and the Wi-Fi host's key=value
// texts (fields separated by the byte 0x19, records by newlines).
#ifndef PORT_WIFIHAL_CONVERT_H
#define PORT_WIFIHAL_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wifihal {

constexpr char kSep = '\x19';
constexpr uint32_t kSecOpen = 0;
constexpr uint32_t kSecWep = 1;
constexpr uint32_t kSecWpa = 2;
constexpr uint32_t kSecWpa2 = 3;
constexpr uint32_t kSecEap = 4;
constexpr uint32_t kSecAny = 6;

using Fields = std::map<std::string, std::string>;

// Fields of one record; a later key overwrites an earlier one.
Fields parseFields(const std::string &text);
std::vector<std::string> splitLines(const std::string &text);
// A text SSID comes in double quotes from the supplicant.
std::string unquote(const std::string &value);
uint32_t securityOf(const std::string &method);

// The daemon's network payload for a 416-byte profile; empty when the
// profile has no SSID or its lengths are out of range.
std::string profileToPayload(const uint8_t *profile);
// A profile line of the daemon's listing into a 416-byte record; false
// when it names no SSID.
bool profileFromLine(const std::string &line, uint8_t *profile);
// Scan lines into a list (count, padding, entries); returns the entries
// written.
size_t scanList(const std::string &text, bool detailed, uint8_t *out, size_t size);
// The connection information of a network-state payload.
void connInfoFromFields(const Fields &fields, uint8_t *info);
// The network payload naming one SSID (and a security unless "any").
std::string ssidPayload(const std::string &ssid, uint32_t security);

void putU32(uint8_t *p, uint32_t v);
uint32_t getU32(const uint8_t *p);

}  // namespace wifihal

#endif
