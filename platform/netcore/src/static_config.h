// Static IPv4 configurations of Wi-Fi networks, by SSID and authentication
// mode: at most 32, kept in the key-value group "WifiCred".
#ifndef NETCORE_STATIC_CONFIG_H
#define NETCORE_STATIC_CONFIG_H

#include <cstddef>
#include <cstdint>

namespace netcore {
namespace netconfig {

constexpr size_t kRecordSize = 180;
constexpr size_t kSlots = 32;
constexpr uint32_t kAnyAuth = 6;

// From a 404-byte network profile: SSID, length at 32, mode at 208, the
// 136 configuration bytes at 276 (its 124-byte IP configuration and the
// bytes after it). 0, -1 when the table is full, -11 for a bad SSID.
int addNetwork(const uint8_t *profile, size_t length);
int removeNetwork(const char *ssid, uint32_t auth);
int getConfig(const uint8_t *ssid, size_t length, uint32_t auth, uint8_t out[136]);
int saveConfig();
int loadConfig();
size_t count();
void clear();

}  // namespace netconfig

namespace ifaceconfig {

constexpr size_t kRecordSize = 156;
constexpr size_t kSlots = 5;

int setConfig(uint8_t if_id, const uint8_t config[136]);
// The first 124 bytes (the IP configuration record) of the interface's.
int getConfig(uint8_t if_id, uint8_t out[124]);
int saveConfig();
int loadConfig();
size_t count();

}  // namespace ifaceconfig
}  // namespace netcore

#endif
