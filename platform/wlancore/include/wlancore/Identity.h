// Identity texts of the Wi-Fi daemon: the digest under which log lines show
// an SSID, the colon form of a MAC text, placeholder device identities and
// a network's section name.
#ifndef WLANCORE_IDENTITY_H
#define WLANCORE_IDENTITY_H

#include <string>

namespace wlan {

// The MD5 digest of the SSID's bytes as 32 lower-case hexadecimal digits.
// Log lines show an SSID only in this form.
std::string ssid_obfuscate(const std::string &ssid);
// "AABBCCDDEEFF" -> "AA:BB:CC:DD:EE:FF"; characters past the twelfth follow
// without colons; a last lone character of an odd-length text counts as a
// pair (never read past the end).
std::string mac_format(const std::string &in);
std::string &raw_wifi_mac(std::string &out);
std::string &wifi_mac(std::string &out);
std::string device_serial();
std::string make_sect(const std::string &name);

}  // namespace wlan

#endif
