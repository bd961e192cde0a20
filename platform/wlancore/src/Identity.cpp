#include "wlancore/Identity.h"

#include <mbedtls/md5.h>

#include "wlancore/Exception.h"

namespace wlan {
namespace {

constexpr const char *kPlaceholderMac = "AABBCCDDEEFF";
constexpr size_t kColonsBefore = 11;
constexpr size_t kDigestBytes = 16;

}  // namespace

std::string ssid_obfuscate(const std::string &ssid) {
    unsigned char digest[kDigestBytes];
    if (mbedtls_md5_ret(reinterpret_cast<const unsigned char *>(ssid.data()), ssid.size(), digest) != 0) {
        throw InternalException("ssid_obfuscate: MD5 failed");
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * kDigestBytes);
    for (unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

std::string mac_format(const std::string &in) {
    std::string out;
    for (size_t i = 0; i < in.size(); i += 2) {
        out += in.substr(i, 2);
        if (i + 2 < kColonsBefore) out += ':';
    }
    return out;
}

std::string &raw_wifi_mac(std::string &out) {
    out = kPlaceholderMac;
    return out;
}

std::string &wifi_mac(std::string &out) {
    out = mac_format(kPlaceholderMac);
    return out;
}

std::string device_serial() { return "dummy-foo"; }

std::string make_sect(const std::string &name) { return "network_" + name; }

}  // namespace wlan
