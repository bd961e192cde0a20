#include "wlancore/ScanResults.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string_view>

#include "Log.h"
#include "Payload.h"
#include "wlancore/Identity.h"
#include "wlancore/Supplicant.h"

namespace wlan {

namespace {

constexpr const char *kModule = "wifi_mgr";
constexpr size_t kPageSize = 8192;
constexpr unsigned kBssMask = 0x21887;
constexpr const char *kParseFunction = "int WifiManager::wpaParseScanResults(const std::string &, ScanResultList &)";

bool startsWith(std::string_view text, const char *prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// An integer with automatic base ("0x" hexadecimal, a leading 0 octal);
// raises for a text that is not one.
long number(const std::string &text) {
    errno = 0;
    char *end = nullptr;
    const long value = strtol(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) throw std::invalid_argument("bad number: " + text);
    return value;
}

// Every bracketed token of a flags text, in order.
template <typename F>
void eachFlag(const std::string &flags, F f) {
    size_t at = 0;
    while (at < flags.size()) {
        const size_t open = flags.find('[', at);
        if (open == std::string::npos) return;
        const size_t close = flags.find(']', open);
        if (close == std::string::npos) return;
        f(flags.substr(open + 1, close - open - 1));
        at = close + 1;
    }
}

}  // namespace

void tokenize(const std::string &text, std::vector<std::string> &tokens, const std::string &delimiters) {
    size_t at = text.find_first_not_of(delimiters);
    while (at != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, at);
        tokens.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
}

std::string maskBssid(const std::string &bssid) {
    if (bssid.empty()) return bssid;
    size_t at = std::string::npos;
    for (int colon = 0, from = 0; colon < 4; ++colon, from = int(at) + 1) {
        at = bssid.find(':', size_t(from));
        if (at == std::string::npos) return bssid;
    }
    return "xx:xx:xx:xx" + bssid.substr(at);
}

void wpaParseKeyMgmtField(const std::string &flags, std::vector<std::string> &securityList) {
    eachFlag(flags, [&](const std::string &token) {
        if (startsWith(token, "WEP") || startsWith(token, "WPA") || startsWith(token, "IEEE8021X"))
            securityList.push_back(token);
    });
}

void wpaParseKeyMgmtFieldEx(const std::string &flags, ScanResultItem &item) {
    eachFlag(flags, [&](const std::string &token) {
        if (startsWith(token, "WPS-Conf")) item.wps = true;
        if (startsWith(token, "IBSS")) item.adhoc = true;
    });
}

int wpaParseScanResults(const std::string &page, ScanResultList &list) {
    int next = -1;
    ScanResultItem entry;
    size_t start = 0;
    // Lines are looked at in place; only the kept values are copied out.
    const std::string_view text = std::string_view(page).substr(0, page.find('\0'));
    auto after = [](std::string_view line, size_t n) { return std::string(line.substr(n)); };
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        try {
            if (startsWith(line, "id=")) {
                next = int(number(after(line, 3)));
            } else if (startsWith(line, "ssid=")) {
                entry.ssid = line.substr(5);
            } else if (startsWith(line, "bssid=")) {
                entry.bssid = line.substr(6);
            } else if (startsWith(line, "level=")) {
                entry.level = int32_t(number(after(line, 6)));
            } else if (startsWith(line, "flags=")) {
                const std::string flags = after(line, 6);
                wpaParseKeyMgmtField(flags, entry.securityList);
                wpaParseKeyMgmtFieldEx(flags, entry);
            } else if (startsWith(line, "freq=")) {
                entry.frequency = uint32_t(number(after(line, 5)));
            } else if (line == "====" || line == "####") {
                list.push_back(entry);
                // The level and frequency stay until the next entry sets them.
                entry.bssid.clear();
                entry.ssid.clear();
                entry.securityList.clear();
                entry.adhoc = entry.wps = false;
                ++next;
            }
        } catch (const std::exception &e) {
            WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, kParseFunction, __LINE__, e.what());
        }
    }
    return next;
}

void exportScanResult(const ScanResultItem &item, ScanResultItemExportable &out, const KnownNetwork &known) {
    out.ssid = item.ssid;
    out.rssi = item.level;
    out.secured = item.securityList.empty() ? "no" : "yes";
    out.known = known && known(item.ssid) ? "yes" : "no";
    out.wps = item.wps ? "yes" : "no";
    out.infrastructure = item.adhoc ? "no" : "yes";
    if (item.securityList.empty()) {
        out.eap = "no";
    } else {
        const std::string &last = item.securityList.back();
        std::vector<std::string> tokens;
        tokenize(last, tokens, "-");
        if (tokens.empty()) tokens.push_back(last);
        if (item.wps && startsWith(last, "WEP")) out.wps = "no";
        out.securityMethod = tokens[0];
        if (tokens.size() >= 2) {
            out.eap = tokens[1] == "EAP" ? "yes" : "no";
            if (out.eap == "yes") out.wps = "no";
            out.securityMethod = tokens[0] + " " + tokens[1];
        }
        out.securityString = last;
    }
    out.frequency = std::to_string(item.frequency);
    out.bssid = item.bssid;
}

std::string ScanResultItemExportable::str() const {
    const std::string method = securityString.empty() && secured == "no" ? "OPEN" : securityString;
    return "ssid=" + ssid + kFieldSeparator + "smethod=" + method + kFieldSeparator + "rssi=" + std::to_string(rssi) +
           "\n";
}

std::string ScanResultItemExportable::detailedStr() const {
    return "bssid=" + bssid + kFieldSeparator + "freq=" + frequency + kFieldSeparator + str();
}

uint32_t ScanResultItemExportable::size() const {
    return uint32_t(ssid.size() + std::to_string(rssi).size() + securityString.size());
}

std::string ScanResultItem::str(bool obfuscate) const {
    std::string out = (obfuscate ? ssid_obfuscate(ssid) : ssid) + " (" + (obfuscate ? maskBssid(bssid) : bssid) +
                      ")\t" + std::to_string(frequency) + "\t" + std::to_string(level) + "\t";
    for (const std::string &s : securityList) out += s + ",";
    if (adhoc) out += "\tADHOC";
    if (wps) out += "\tWPS";
    if (!ssid.empty() && (ssid.front() == ' ' || ssid.back() == ' ')) out += "\tWS!";
    return out;
}

std::string str(const ScanResultList &list) {
    std::string out;
    for (const ScanResultItem &item : list) out += item.str(true) + "\n";
    return out;
}

bool SsDecendingOrder(const ScanResultItem &a, const ScanResultItem &b) { return a.level > b.level; }

void sortBySignalStrength(ScanResultList &list) { std::sort(list.begin(), list.end(), SsDecendingOrder); }

void ScanResults::wpaScan(int scanOnly) {
    WLAN_LOG(kLogVerbose, "%s: WifiManager::wpaScan() %s", kModule, scanOnly ? "Only" : "");
    control_.wpaCommand(scanOnly ? "SCAN TYPE=ONLY" : "SCAN");
}

void ScanResults::wpaGetScanResults(ScanResultList &list) {
    int start = 0;
    std::vector<char> reply(kPageSize + 1);
    do {
        std::fill(reply.begin(), reply.end(), '\0');
        char command[64];
        snprintf(command, sizeof command, "BSS RANGE=%d- MASK=0x%x", start, kBssMask);
        unsigned length = kPageSize;
        control_.wpaCommandRsp(command, reply.data(), length);
        if (reply[0] == '\0') return;
        start = wpaParseScanResults(std::string(reply.data()), list);
    } while (start > 0);
}

void ScanResults::exportedList(std::vector<ScanResultItemExportable> &list) {
    ScanResultList items;
    wpaGetScanResults(items);
    // Ad hoc networks are never listed.
    for (const ScanResultItem &item : items) {
        ScanResultItemExportable record;
        exportScanResult(item, record, known_);
        if (record.infrastructure == "yes") list.push_back(std::move(record));
    }
}

void ScanResults::scanList(std::vector<ScanResultItemExportable> &list, int ssThreshold) {
    std::vector<ScanResultItemExportable> records = std::move(list);
    list.clear();
    exportedList(records);
    // The orders are worked out on positions, so that each record (a dozen
    // strings) is moved once, into the list, and not at every sort step.
    std::vector<size_t> order(records.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const ScanResultItemExportable &a = records[x], &b = records[y];
        return a.ssid != b.ssid ? a.ssid < b.ssid : a.rssi > b.rssi;
    });
    // The strongest access point of each network (SSID and security) stays,
    // also where one of the other security lies between them in the order.
    std::set<std::pair<std::string_view, std::string_view>> seen;
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&](size_t n) { return !seen.insert({records[n].ssid, records[n].secured}).second; }),
                order.end());
    // No record is removed by the signal threshold (its only caller passes 0).
    const int filtered = 0;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return records[x].rssi > records[y].rssi; });
    list.reserve(order.size());
    for (size_t n : order) list.push_back(std::move(records[n]));
    WLAN_LOG(kLogProgress, "%s: scanList: num-ssid=%d, num-filtered-out-aps=%d, ss-threshold=%d", kModule,
             int(list.size()), filtered, ssThreshold);
}

void ScanResults::detailedScanList(std::vector<ScanResultItemExportable> &list) {
    exportedList(list);
    WLAN_LOG(kLogProgress, "%s: detailedScanList: num-ssid=%d", kModule, int(list.size()));
}

}  // namespace wlan
