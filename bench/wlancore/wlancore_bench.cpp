/* The Wi-Fi daemon's scan list of 200 access points through wifidGet,
 * beside a bare control-channel client reading the same BSS pages from the
 * same fake supplicant, in the same run. Target: at most 3x the floor. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wpa_ctrl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <cutils/properties.h>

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

using Clock = std::chrono::steady_clock;

// The floor: the same paged requests, entries counted as the pages end them.
size_t bareScanList(const std::string &socket) {
    struct wpa_ctrl *ctrl = wpa_ctrl_open(socket.c_str());
    if (!ctrl) return 0;
    size_t entries = 0;
    int next = 0;
    std::vector<char> reply(kPage + 1);
    do {
        const std::string command = "IFNAME=wlan0 BSS RANGE=" + std::to_string(next) + "- MASK=" + kMask;
        size_t length = kPage;
        if (wpa_ctrl_request(ctrl, command.c_str(), command.size(), reply.data(), &length, nullptr) != 0) break;
        reply[length] = '\0';
        if (length == 0) break;
        next = -1;
        for (const char *line = reply.data(); *line;) {
            const char *end = strchr(line, '\n');
            const size_t n = end ? size_t(end - line) : strlen(line);
            if (n > 3 && strncmp(line, "id=", 3) == 0) next = atoi(line + 3);
            if ((n == 4 && strncmp(line, "====", 4) == 0) || (n == 4 && strncmp(line, "####", 4) == 0)) {
                ++entries;
                ++next;
            }
            line += end ? n + 1 : n;
        }
    } while (next > 0);
    wpa_ctrl_close(ctrl);
    return entries;
}

size_t daemonScanList() {
    char *out = nullptr;
    size_t outLen = 0;
    if (wifidGet(WIFID_GET_SCAN_RESULTS, nullptr, 0, &out, &outLen) != 0 || !out) return 0;
    const size_t entries = size_t(std::count(out, out + outLen, '\n'));
    wifidFreeBuf(0, out);
    return entries;
}

template <typename F>
double medianMicros(F f, size_t &result) {
    std::vector<double> times;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = Clock::now();
        result = f();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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
    size_t daemonEntries = 0, bareEntries = 0;
    // Warm both paths once.
    daemonScanList();
    bareScanList(socket);
    const double daemon = medianMicros(daemonScanList, daemonEntries);
    const double bare = medianMicros([&] { return bareScanList(socket); }, bareEntries);
    const double ratio = daemon / bare;
    printf("Wi-Fi daemon scan list, %d access points over %zu-byte pages (median of %d)\n", kAccessPoints, kPage,
           kRounds);
    printf("  wifidGet scan results   %9.1f us  %zu entries\n", daemon, daemonEntries);
    printf("  bare BSS page reader    %9.1f us  %zu entries\n", bare, bareEntries);
    const bool equal = daemonEntries == bareEntries && bareEntries == size_t(kAccessPoints);
    printf("  ratio %.2f (target <= %.1f)%s%s\n", ratio, kTarget, ratio <= kTarget ? "" : " MISSED",
           equal ? "" : " RESULTS DIFFER");
    property_set("init.svc.p2p_supplicant", "stopped");
    wlan::Singleton<wlan::WifiManager>::destroy();
    fake.closeInput();
    return equal ? 0 : 1;
}
