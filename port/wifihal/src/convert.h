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

// Zero-touch records (the public header's sizes; wifihal.cpp checks them).
constexpr size_t kZqsMax = 8;
constexpr size_t kZqsMacSize = 18;
constexpr size_t kZqsSsidSize = 33;
constexpr size_t kZqsEntrySize = kZqsMacSize + kZqsSsidSize;
constexpr size_t kZqsTableSize = 2 + kZqsMax * kZqsEntrySize;
constexpr size_t kZqsFoundSize = kZqsSsidSize + kZqsMacSize + 1;

// The daemon's candidate lines ("mac=...", "ssid=...") as the candidate
// table; the found event's fields as its record; a MAC text as 18 bytes.
void zqsTableFromText(const std::string &text, uint8_t *table);
void zqsFoundFromFields(const Fields &fields, uint8_t *record);
void zqsMacText(const std::string &mac, uint8_t *out);
// The daemon's driver statistics ("channel=..;txframes=..;..", fields
// separated by ';') into the 44-byte statistics record: frames and failures,
// CRC errors, noise, signal and channel; false without a channel or signal.
constexpr size_t kStatsSize = 44;
bool coreStatsFromText(const std::string &text, uint8_t *stats);

// The capability record (20 bytes: band, PHY mode, bandwidth, aggregation,
// feature bits, each a 32-bit word) from the same report: the band of its
// channel and the standard of its PHY mode; false without a channel.
constexpr size_t kCapabilitySize = 20;
bool capabilityFromText(const std::string &text, uint8_t *capability);

// The channel number of a frequency in MHz (2.4 and 5 GHz bands); 0 when
// it is none of theirs.
uint8_t channelOf(uint16_t mhz);
void putU32(uint8_t *p, uint32_t v);
uint32_t getU32(const uint8_t *p);

}  // namespace wifihal

#endif
