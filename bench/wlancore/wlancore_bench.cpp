/* The Wi-Fi daemon's scan list of 200 access points through wifidGet,
 * beside a bare control-channel client doing the same work in the same run:
 * it reads the same BSS pages from the same fake supplicant, keeps the
 * fields the list shows, drops ad hoc networks, keeps the strongest access
 * point of each network and security, orders by signal and writes the same
 * lines. Both lists are compared; the rounds alternate which side goes
 * first. Target: at most 3x the floor (median of the rounds). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wpa_ctrl.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <cutils/properties.h>

#include "bench/report.h"
#include "bench/timing.h"
#include "port/testing/process.h"
#include "port/wpa/wpa_port.h"
#include "wlancore/Singleton.h"
#include "wlancore/WifiManager.h"
#include "wlancore/wifid_api.h"

namespace {

constexpr int kAccessPoints = 200;
constexpr int kRounds = 30;
constexpr double kTarget = 3.0;
constexpr size_t kPage = 8192;
constexpr const char *kMask = "0x21887";
constexpr char kSeparator = '\x19';

struct Entry {
    std::string ssid;
    std::string method;  // the last security flag; empty for an open network
    int rssi = 0;
};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The last security flag of a flags text ("[WPA2-PSK-CCMP][ESS]"), and
// whether it names an ad hoc network.
void readFlags(std::string_view flags, Entry &entry, bool &adhoc) {
    for (size_t at = flags.find('['); at != std::string_view::npos; at = flags.find('[', at + 1)) {
        const size_t close = flags.find(']', at);
        if (close == std::string_view::npos) return;
        const std::string_view token = flags.substr(at + 1, close - at - 1);
        if (startsWith(token, "WEP") || startsWith(token, "WPA") || startsWith(token, "IEEE8021X"))
            entry.method = std::string(token);
        if (startsWith(token, "IBSS")) adhoc = true;
    }
}

// One page's entries; the index of the next entry, or -1 after the last.
int readPage(std::string_view page, std::vector<Entry> &entries) {
    int next = -1;
    Entry entry;
    bool adhoc = false;
    while (!page.empty()) {
        const size_t end = std::min(page.find('\n'), page.size());
        const std::string_view line = page.substr(0, end);
        page.remove_prefix(std::min(end + 1, page.size()));
        if (startsWith(line, "id=")) {
            next = atoi(std::string(line.substr(3)).c_str());
        } else if (startsWith(line, "ssid=")) {
            entry.ssid = std::string(line.substr(5));
        } else if (startsWith(line, "level=")) {
            entry.rssi = atoi(std::string(line.substr(6)).c_str());
        } else if (startsWith(line, "flags=")) {
            readFlags(line.substr(6), entry, adhoc);
        } else if (line == "====" || line == "####") {
            if (!adhoc) entries.push_back(entry);
            entry.ssid.clear();
            entry.method.clear();
            adhoc = false;
            ++next;
        }
    }
    return next;
}

// The floor: the same paged requests and the same list.
std::string bareScanList(const std::string &socket) {
    struct wpa_ctrl *ctrl = wpa_ctrl_open(socket.c_str());
    if (!ctrl) return {};
    std::vector<Entry> entries;
    int next = 0;
    std::vector<char> reply(kPage + 1);
    do {
        const std::string command = "IFNAME=wlan0 BSS RANGE=" + std::to_string(next) + "- MASK=" + kMask;
        size_t length = kPage;
        if (wpa_ctrl_request(ctrl, command.c_str(), command.size(), reply.data(), &length, nullptr) != 0) break;
        if (length == 0) break;
        next = readPage(std::string_view(reply.data(), length), entries);
    } while (next > 0);
    wpa_ctrl_close(ctrl);
    // The strongest of each network and security, strongest first.
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const Entry &a = entries[x], &b = entries[y];
        return a.ssid != b.ssid ? a.ssid < b.ssid : a.rssi > b.rssi;
    });
    std::set<std::pair<std::string_view, bool>> seen;
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&](size_t n) { return !seen.insert({entries[n].ssid, !entries[n].method.empty()}).second; }),
                order.end());
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return entries[x].rssi > entries[y].rssi; });
    std::string text;
    for (size_t n : order) {
        const Entry &e = entries[n];
        text += "ssid=" + e.ssid + kSeparator + "smethod=" + (e.method.empty() ? "OPEN" : e.method) + kSeparator +
                "rssi=" + std::to_string(e.rssi) + "\n";
    }
    return text;
}

std::string daemonScanList() {
    char *out = nullptr;
    size_t outLen = 0;
    if (wifidGet(WIFID_GET_SCAN_RESULTS, nullptr, 0, &out, &outLen) != 0 || !out) return {};
    std::string text(out, strnlen(out, outLen));  // the length may count the terminator
    wifidFreeBuf(0, out);
    return text;
}

}  // namespace

int main() {
    char root[] = "/tmp/wlancore_bench.XXXXXX";
    if (!mkdtemp(root)) return 1;
    setenv("PORT_ROOT", root, 1);
    mkdir((std::string(root) + "/dev").c_str(), 0755);
    mkdir((std::string(root) + "/dev/socket").c_str(), 0770);
    mkdir((std::string(root) + "/data").c_str(), 0755);
    mkdir((std::string(root) + "/data/property").c_str(), 0755);
    const std::string socket = port::wpa::socketPath("@android:wpa_wlan0");
    port::testing::Process fake({FAKEWPAD, socket});
    if (fake.waitLine("ready") != "ready") {
        fprintf(stderr, "wlancore_bench: fakewpad did not start\n");
        return 1;
    }
    for (int n = 0; n < kAccessPoints; ++n) {
        char line[128];
        snprintf(line, sizeof line, "ap 02:00:00:00:%02x:%02x\t2437\t%d\t%s\tnetwork %d", n / 256, n % 256,
                 -30 - n % 61, n % 3 ? "[WPA2-PSK-CCMP][ESS]" : "[ESS]", n);
        fake.writeLine(line);
        if (fake.waitLine("ok") != "ok") return 1;
    }
    property_set("init.svc.p2p_supplicant", "running");
    if (wlan::Singleton<wlan::WifiManager>::instance("wlan0").openSupplicantConnection() != 0) {
        fprintf(stderr, "wlancore_bench: no connection to the fake\n");
        return 1;
    }
    bench::Report report;
    // Warm both paths once; their lists must agree.
    const std::string daemonList = daemonScanList();
    const std::string bareList = bareScanList(socket);
    const size_t lines = size_t(std::count(bareList.begin(), bareList.end(), '\n'));
    printf("Wi-Fi daemon scan list, %d access points over %zu-byte pages, %zu lines listed (median of %d)\n",
           kAccessPoints, kPage, lines, kRounds);
    if (report.expect(!bareList.empty() && daemonList == bareList, "the daemon's scan list differs from the floor's")) {
        bool same = true;
        const bench::Blocks blocks = bench::alternate(
            kRounds,
            [&] {
                const double start = bench::wallSeconds();
                same = same && daemonScanList() == bareList;
                return bench::wallSeconds() - start;
            },
            [&] {
                const double start = bench::wallSeconds();
                same = same && bareScanList(socket) == bareList;
                return bench::wallSeconds() - start;
            });
        if (report.expect(same, "a round's scan list differed")) {
            const double ours = blocks.medianOurs() * 1e6, bare = blocks.medianPeer() * 1e6;
            report.compare("wifidGet scan results beside a bare page reader making the same list", ours, bare, "us",
                           ours / bare, bench::atMost(kTarget));
        }
    }
    property_set("init.svc.p2p_supplicant", "stopped");
    wlan::Singleton<wlan::WifiManager>::destroy();
    fake.closeInput();
    return report.exitCode();
}
