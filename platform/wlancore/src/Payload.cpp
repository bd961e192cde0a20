#include "Payload.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "wlancore/Exception.h"

namespace wlan {
namespace {

constexpr const char *kYes = "yes";

void markSecured(NetworkItem &item) { item.secured = kYes; }

void setWepKey(NetworkItem &item, std::string &key, const std::string &value) {
    key = value;
    item.smethod = "NONE";
    markSecured(item);
}

void applyField(NetworkItem &item, const std::string &key, const std::string &value) {
    struct Plain {
        const char *key;
        std::string NetworkItem::*field;
        bool secures;
    };
    static const Plain plain[] = {
        {"ssid", &NetworkItem::ssid, false},
        {"key_mngmt", &NetworkItem::smethod, false},
        {"password", &NetworkItem::psk, true},
        {"proto", &NetworkItem::proto, false},
        {"identity", &NetworkItem::identity, true},
        {"eap", &NetworkItem::eapmethod, true},
        {"wep_tx_keyidx", &NetworkItem::wep_tx_keyidx, false},
        {"hidden", &NetworkItem::hidden, false},
        {"priority", &NetworkItem::priority, false},
        {"token", &NetworkItem::token, true},
        {"priv_key", &NetworkItem::priv_key, true},
        {"ip_address", &NetworkItem::ip_address, false},
        {"net_mask", &NetworkItem::net_mask, false},
        {"gateway", &NetworkItem::gateway, false},
        {"dns1", &NetworkItem::dns1, false},
        {"dns2", &NetworkItem::dns2, false},
        {"sae_password", &NetworkItem::sae_password, true},
    };
    for (const Plain &entry : plain) {
        if (key != entry.key) continue;
        item.*entry.field = value;
        if (entry.secures) markSecured(item);
        return;
    }
    static const struct {
        const char *key;
        std::string NetworkItem::*field;
    } wep[] = {{"wep_key0", &NetworkItem::wep_key0},
               {"wep_key1", &NetworkItem::wep_key1},
               {"wep_key2", &NetworkItem::wep_key2},
               {"wep_key3", &NetworkItem::wep_key3}};
    for (const auto &entry : wep) {
        if (key == entry.key) setWepKey(item, item.*entry.field, value);
    }
}

}  // namespace

NetworkItem parseNetworkPayload(const char *payload) {
    NetworkItem item;
    if (!payload) return item;
    const std::string text(payload);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(kFieldSeparator, start);
        if (end == std::string::npos) end = text.size();
        const std::string field = text.substr(start, end - start);
        start = end + 1;
        if (field.empty()) continue;
        const size_t equals = field.find('=');
        if (equals == std::string::npos) {
            applyField(item, field, field);
        } else {
            applyField(item, field.substr(0, equals), field.substr(equals + 1));
        }
    }
    return item;
}

long scanLimit(const char *options) {
    long limit = -1;
    if (!options) return limit;
    const std::string text(options);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string field = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = field.find('=');
        if (field.substr(0, equals) != "max_essid") continue;
        const std::string value = equals == std::string::npos ? std::string() : field.substr(equals + 1);
        errno = 0;
        char *rest = nullptr;
        const long number = strtol(value.c_str(), &rest, 10);
        if (value.empty() || *rest != '\0' || errno == ERANGE) {
            throw Exception("max_essid is not a number: " + value);
        }
        limit = number;
    }
    return limit;
}

size_t limitedCount(long limit, size_t size) {
    if (limit == 0) return size;
    const unsigned long asUnsigned = static_cast<unsigned long>(limit);
    return asUnsigned < size ? size_t(asUnsigned) : size;
}

int copyOutText(const std::string &text, char **out, size_t *outLen) {
    *outLen = text.size() + 1;
    if (text.empty()) return 0;
    char *buffer = static_cast<char *>(calloc(text.size() + 1, 1));
    if (!buffer) return -4;
    memcpy(buffer, text.c_str(), text.size() + 1);
    *out = buffer;
    return 0;
}

void copyIntoBuffer(const std::string &text, char *buf, size_t bufLen) {
    if (!buf || bufLen == 0) return;
    const size_t length = text.size() < bufLen - 1 ? text.size() : bufLen - 1;
    memcpy(buf, text.data(), length);
    buf[length] = '\0';
}

}  // namespace wlan
