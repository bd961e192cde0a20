// The supplicant service, its control connections and the requests on them.
#include "wlancore/Supplicant.h"

#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <sstream>
#include <vector>

#include "Log.h"
#include "port/port_path.h"
#include "port/wpa/wlan_driver.h"
#include "wlancore/Clock.h"
#include "wlancore/Exception.h"

namespace wlan {

namespace {

constexpr const char *kModule = "wifi_mgr";
constexpr long kPollNs = 100 * 1000 * 1000L;
constexpr int kStopPolls = 20;
constexpr int kOpenAttempts = 5;
constexpr long kNsPerMs = 1000 * 1000L;
constexpr int kMsPerSecond = 1000;
constexpr int kConnectAttempts = 2;
constexpr int kVerifyAttempts = 20;
constexpr long kVerifyPauseNs = 200 * 1000 * 1000L;
constexpr size_t kAddressSize = 4096;
constexpr unsigned kPingReplySize = 1024;
constexpr unsigned kCommandReplySize = 1024;
constexpr uint64_t kSlowRequestNs = 800ULL * 1000 * 1000;
constexpr int kUpReads = 3;
constexpr int kDriverLoadPolls = 100;
constexpr int kUnloadAttempts = 10;
constexpr long kUnloadPauseNs = 300 * 1000 * 1000L;
constexpr size_t kModuleLine = 128;
constexpr size_t kModulePrefix = 64;

std::string address(const std::string &ifname) {
    char buffer[kAddressSize];
    snprintf(buffer, sizeof buffer, port::wpa::kAddressFormat, ifname.c_str());
    return buffer;
}

// Elapsed time as the daemon logs it: seconds and milliseconds.
struct Elapsed {
    long seconds;
    unsigned millis;
};
Elapsed elapsed(uint64_t from, uint64_t to) {
    const uint64_t ns = to > from ? to - from : 0;
    return {long(ns / 1000000000ULL), unsigned((ns % 1000000000ULL) / 1000000ULL)};
}

uint64_t nowNs() { return timespecToNs(clockNow()); }

// A command as log lines show it: the value of a secret network attribute
// ("SET_NETWORK <id> <name> <value>") is given as its length only.
std::string loggable(const char *command) {
    static const char *const kSecrets[] = {"psk", "password", "wep_key0", "wep_key1", "wep_key2",
                                           "wep_key3", "sae_password", "private_key_passwd", "identity"};
    const std::string text = command;
    const size_t at = text.find("SET_NETWORK ");
    if (at == std::string::npos) return text;
    std::istringstream words(text.substr(at + 12));
    std::string id, name;
    words >> id >> name;
    bool secret = false;
    for (const char *s : kSecrets) secret = secret || name == s;
    if (!secret) return text;
    const size_t valueAt = text.find(name, at + 12 + id.size()) + name.size() + 1;
    const size_t length = valueAt < text.size() ? text.size() - valueAt : 0;
    return text.substr(0, valueAt) + "<" + std::to_string(length) + " characters>";
}

int positiveProperty(const char *name, int fallback) {
    const int value = property_get_int32(name, fallback);
    return value > 0 ? value : fallback;
}

}  // namespace

bool startSupplicantDaemon(const char *service) {
    property_set("ctl.start", service);
    return true;
}

bool stopSupplicantDaemon(const char *service) {
    property_set("ctl.stop", service);
    return true;
}

bool checkSupplicantDaemonRunning(const char *service) {
    char name[100];
    snprintf(name, sizeof name, "init.svc.%s", service);
    char value[PROPERTY_VALUE_MAX];
    property_get(name, value, "stopped");
    return strcmp(value, "running") == 0;
}

int supplicantStartMs() { return positiveProperty(kSupplicantStartProperty, kDefaultSupplicantStartMs); }
int connectRetryMs() { return positiveProperty(kConnectRetryProperty, kDefaultConnectRetryMs); }

bool doZqsInitDaemon() {
    property_set("sys.wifi.socks.shutdown", "false");
    property_set("ctl.start", "socks5stream");
    return true;
}

bool doZqsDeInitDaemon() {
    property_set("sys.wifi.socks.shutdown", "true");
    property_set("ctl.restart", "socks5stream");
    return true;
}

void notifyDriverStatus(int status) {
    property_set("wlan.driver.status", status == 0 ? "ok" : status == 1 ? "timeout" : "unloaded");
}

void controlInterface(const char *ifname, bool up) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        WLAN_LOG(kLogError, "%s: %s Cannot open socket", "wifi_utils", "controlInterface");
        return;
    }
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
    const int reads = up ? kUpReads : 1;
    bool read = false;
    for (int attempt = 0; attempt < reads && !read; ++attempt) {
        read = ioctl(s, SIOCGIFFLAGS, &request) == 0;
        if (read) break;
        Thread::sleepCurrent(1);
        WLAN_LOG(kLogProgress, "%s: %s Trying to ioctl SIOCGIFFLAGS again", "wifi_utils", "controlInterface");
    }
    if (!read) {
        WLAN_LOG(kLogError, "%s: %s failed to ioctl SIOCGIFFLAGS", "wifi_utils", "controlInterface");
        close(s);
        return;
    }
    if (up)
        request.ifr_flags |= IFF_UP;
    else
        request.ifr_flags &= ~IFF_UP;
    if (ioctl(s, SIOCSIFFLAGS, &request) != 0)
        WLAN_LOG(kLogError, "%s: %s failed to set ioctl SIOCGIFFLAGS", "wifi_utils", "controlInterface");
    close(s);
}

SupplicantControl::SupplicantControl(const char *ifname) : completion_(completionMutex_), ifname_(ifname) {}

SupplicantControl::~SupplicantControl() {
    closeSupplicantConnection();
}

bool SupplicantControl::isSupplicantRunning() { return checkSupplicantDaemonRunning(serviceName_.c_str()); }

int SupplicantControl::startSupplicant() {
    WLAN_LOG(kLogVerbose, "%s: %s start supplicant on interface %s", kModule, "int WifiManager::startSupplicant()",
             ifname_.c_str());
    if (initSupplicantConfigFile(kP2pConfigFile) != 0) {
        WLAN_LOG(kLogError, "%s: Critical: %s Fail to create P2P supplicant conf file. wifisvc will exit", kModule,
                 "int WifiManager::startSupplicant()");
        return -1;
    }
    if (isSupplicantRunning()) {
        WLAN_LOG(kLogVerbose, "%s: %s supplicant is already running", kModule, "int WifiManager::startSupplicant()");
        return 0;
    }
    if (initSupplicantConfigFile(kStationConfigFile) != 0) {
        WLAN_LOG(kLogError, "%s: Critical: %s Fail to create WPA supplicant conf file. wifisvc will exit", kModule,
                 "int WifiManager::startSupplicant()");
        return -1;
    }
    if (initSupplicantEntropyFile() != 0)
        WLAN_LOG(kLogVerbose, "%s: %s fail to create entropy file", kModule, "int WifiManager::startSupplicant()");
    exitSockets_[0] = exitSockets_[1] = -1;
    startSupplicantDaemon(serviceName_.c_str());
    // Polled every kPollNs: the wait is rounded up to whole polls.
    const long polls = (supplicantStartMs() * kNsPerMs + kPollNs - 1) / kPollNs;
    for (long poll = 0; poll < polls; ++poll) {
        if (isSupplicantRunning()) return 0;
        Thread::nanosleepCurrent(0, kPollNs);
    }
    WLAN_LOG(kLogError, "%s: Critical: %s Fail to start supplicant. wifisvc will exit", kModule,
             "int WifiManager::startSupplicant()");
    return -1;
}

int SupplicantControl::stopSupplicant() {
    if (!isSupplicantRunning()) {
        WLAN_LOG(kLogVerbose, "%s: %s: supplicant is not running", kModule, "int WifiManager::stopSupplicant()");
        return 0;
    }
    stopSupplicantDaemon(serviceName_.c_str());
    for (int poll = 0; poll < kStopPolls; ++poll) {
        if (!isSupplicantRunning()) return 0;
        Thread::nanosleepCurrent(0, kPollNs);
    }
    WLAN_LOG(kLogError, "%s: Supplicant is still running, could not stop it", kModule);
    return -1;
}

int SupplicantControl::openSupplicantConnection() {
    const std::string where = address(ifname_);
    if (!isSupplicantRunning()) {
        WLAN_LOG(kLogError, "%s: %s: supplicant is not running", kModule, "int WifiManager::openSupplicantConnection()");
        return -1;
    }
    port::wpa::Connection *control = port::wpa::open(where.c_str());
    if (!control) {
        WLAN_LOG(kLogError, "%s: Unable to open ctrl_conn connection to supplicant on \"%s\": %s", kModule,
                 where.c_str(), strerror(errno));
        return -1;
    }
    port::wpa::Connection *monitor = port::wpa::open(where.c_str());
    if (!monitor) {
        WLAN_LOG(kLogError, "%s: Unable to open monitor_conn connection to supplicant on \"%s\": %s", kModule,
                 where.c_str(), strerror(errno));
        port::wpa::close(control);
        return -1;
    }
    if (port::wpa::attach(monitor) != 0) {
        WLAN_LOG(kLogError, "%s: Unable to attach monitor_conn connection to supplicant on \"%s\": %s", kModule,
                 where.c_str(), strerror(errno));
        port::wpa::close(monitor);
        port::wpa::close(control);
        return -1;
    }
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        WLAN_LOG(kLogError, "%s: Unable to socketpare to supplicant on \"%s\": %s, %d, %d", kModule, where.c_str(),
                 strerror(errno), pair[0], pair[1]);
        port::wpa::close(monitor);
        port::wpa::close(control);
        return -1;
    }
    {
        MutexLock hold(commandLock_);
        ctrlConn_ = control;
    }
    {
        MutexLock hold(monitorLock_);
        monitorConn_ = monitor;
    }
    exitSockets_[0] = pair[0];
    exitSockets_[1] = pair[1];
    return 0;
}

void SupplicantControl::closeSupplicantConnection() {
    WLAN_LOG(kLogVerbose, "%s: %s start", kModule, "void WifiManager::closeSupplicantConnection()");
    {
        MutexLock hold(monitorLock_);
        if (monitorConn_) {
            port::wpa::close(monitorConn_);
            monitorConn_ = nullptr;
        }
    }
    {
        MutexLock hold(commandLock_);
        if (ctrlConn_) {
            port::wpa::close(ctrlConn_);
            ctrlConn_ = nullptr;
        }
    }
    for (int &fd : exitSockets_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    WLAN_LOG(kLogVerbose, "%s: %s end", kModule, "void WifiManager::closeSupplicantConnection()");
}

bool SupplicantControl::wpaOpenConn() {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (openSupplicantConnection() == 0) {
            connectionOpened();
            return true;
        }
        const int pauseMs = connectRetryMs();
        Thread::nanosleepCurrent(unsigned(pauseMs / kMsPerSecond), (pauseMs % kMsPerSecond) * kNsPerMs);
    }
    WLAN_LOG(kLogError, "%s: Could not connect to supplicant.", kModule);
    return false;
}

bool SupplicantControl::wifiWpaConnect() {
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (wpaOpenConn()) return true;
        Thread::sleepCurrent(2);
    }
    throw Exception("WPA: failed to restart driver/supplicant and connect during Wakeup");
}

void SupplicantControl::wpaVerifyConn() {
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        char reply[kPingReplySize];
        unsigned length = sizeof reply;
        wpaCommandRsp("PING", reply, length);
        if (strncmp(reply, "PONG", 4) == 0) return;
        sched_yield();
        Thread::nanosleepCurrent(0, kVerifyPauseNs);
    }
    throw Exception("WPA: failed to verify connection");
}

std::string SupplicantControl::fullCommand(const char *cmd) const { return "IFNAME=" + ifname_ + " " + cmd; }

int SupplicantControl::sendWpaCommand(const char *fullCmd, char *reply, unsigned *len) {
    if (!ctrlConn_) {
        WLAN_LOG(kLogError, "%s: Not connected to wpa_supplicant - \"%s\" command dropped", kModule,
                 loggable(fullCmd).c_str());
        return -1;
    }
    const unsigned size = *len;
    size_t length = size;
    const int result = port::wpa::request(ctrlConn_, fullCmd, strlen(fullCmd), reply, &length);
    *len = unsigned(length);
    if (result == port::wpa::kTimedOut) {
        WLAN_LOG(kLogError, "%s: '%s' command timed out.\n", kModule, loggable(fullCmd).c_str());
        // The monitor wakes on this, finds the supplicant gone and has it
        // restarted.
        const char byte = 'T';
        if (exitSockets_[0] >= 0)
            while (write(exitSockets_[0], &byte, 1) < 0 && errno == EINTR) {
            }
        return -2;
    }
    if (result < 0 || (length >= 4 && strncmp(reply, "FAIL", 4) == 0)) return -1;
    if (strncmp(fullCmd, "PING", 4) == 0 && length < size) reply[length] = '\0';
    return 0;
}

void SupplicantControl::wpaCommandRsp(const char *cmd, char *reply, unsigned &len) {
    const std::string full = fullCommand(cmd);
    MutexLock hold(commandLock_);
    memset(reply, 0, len);
    const uint64_t before = nowNs();
    unsigned length = len;
    const int result = sendWpaCommand(full.c_str(), reply, &length);
    notify();
    const Elapsed took = elapsed(before, nowNs());
    if (result == -2) {
        WLAN_LOG(kLogError, "%s: WPA error: t=%ld.%u %s; response to command timed out", kModule, took.seconds,
                 took.millis, loggable(full.c_str()).c_str());
    } else if (result < 0) {
        WLAN_LOG(kLogError, "%s: WPA error: ret=%d, cmd=%s", kModule, result, loggable(full.c_str()).c_str());
        WLAN_LOG(kLogError, "%s: wpaCommandRsp is called, failed because ret < 0", kModule);
    } else if (nowNs() - before > kSlowRequestNs) {
        WLAN_LOG(kLogProgress, "%s: WPA: t=%ld.%u %s; response to command is taking long time", kModule, took.seconds,
                 took.millis, loggable(full.c_str()).c_str());
    }
}

void SupplicantControl::wpaCommand2(const char *fullCmd) {
    WLAN_LOG(kLogVerbose, "%s: WifiManager::wpaCommand2()", kModule);
    int result;
    Elapsed took;
    bool slow;
    {
        MutexLock hold(commandLock_);
        char reply[kCommandReplySize] = {};
        unsigned length = sizeof reply;
        const uint64_t before = nowNs();
        result = sendWpaCommand(fullCmd, reply, &length);
        notify();
        const uint64_t after = nowNs();
        took = elapsed(before, after);
        slow = after - before > kSlowRequestNs;
    }
    if (result == -2) {
        WLAN_LOG(kLogError, "%s: WPA error: t=%ld.%u %s; command timed out", kModule, took.seconds, took.millis,
                 loggable(fullCmd).c_str());
        throw Exception("WPA: command timed out");
    }
    if (result < 0) {
        WLAN_LOG(kLogError, "%s: WPA error: ret=%d, cmd=%s", kModule, result, loggable(fullCmd).c_str());
        WLAN_LOG(kLogError, "%s: wpaCommand2 is called, failed because ret < 0", kModule);
        throw Exception("WPA: command failed");
    }
    if (slow)
        WLAN_LOG(kLogProgress, "%s: WPA: t=%ld.%u %s; command is taking long time", kModule, took.seconds,
                 took.millis, loggable(fullCmd).c_str());
}

void SupplicantControl::wpaCommand(const char *cmd) {
    const std::string full = fullCommand(cmd);
    WLAN_LOG(kLogVerbose, "%s: WifiManager::wpaCommand()", kModule);
    try {
        wpaCommand2(full.c_str());
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "void WifiManager::wpaCommand(const char *)", 1956, e.what());
    }
}

int SupplicantControl::onSupplicantReceive(char *buf, int size, int timeoutMs) {
    MutexLock hold(monitorLock_);
    auto terminating = [&](const char *why) {
        const int n = snprintf(buf, size_t(size), "IFNAME=%s %s - %s", ifname_.c_str(), "CTRL-EVENT-TERMINATING", why);
        return n < 0 ? 0 : std::min(n, size - 1);
    };
    if (!monitorConn_) return terminating("connection closed");
    struct pollfd fds[2] = {{port::wpa::fd(monitorConn_), POLLIN, 0}, {exitSockets_[1], POLLIN, 0}};
    int ready;
    do ready = poll(fds, 2, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        WLAN_LOG(kLogError, "%s: Error poll = %d", kModule, errno);
        return terminating("recv error");
    }
    if (ready == 0) return isSupplicantRunning() ? 0 : terminating("connection closed");
    if (!(fds[0].revents & POLLIN)) return terminating("connection closed");
    size_t length = size_t(size) - 1;
    if (port::wpa::recv(monitorConn_, buf, &length) != 0) {
        WLAN_LOG(kLogError, "%s: wifi_ctrl_recv failed: %s\n", kModule, strerror(errno));
        return terminating("recv error");
    }
    buf[length] = '\0';
    if (length == 0) {
        WLAN_LOG(kLogError, "%s: Received EOF on supplicant socket\n", kModule);
        return terminating("signal 0 received");
    }
    std::string text(buf, length);
    if (text.compare(0, 7, "IFNAME=") != 0) {
        if (text[0] == '<') {
            const size_t close = text.find('>');
            text = close == std::string::npos ? std::string() : text.substr(close + 1);
            WLAN_LOG(kLogVerbose, "%s: supplicant generated event without interface - %s\n", kModule, text.c_str());
        } else {
            WLAN_LOG(kLogVerbose, "%s: supplicant generated event without interface and without message level - %s\n",
                     kModule, text.c_str());
        }
    } else {
        const size_t blank = text.find(' ');
        if (blank == std::string::npos) {
            text = "CTRL-EVENT-IGNORE ";
        } else if (blank + 1 < text.size() && text[blank + 1] == '<') {
            const size_t close = text.find('>', blank + 1);
            if (close != std::string::npos) text.erase(blank + 1, close - blank);
        }
    }
    const size_t n = std::min(text.size(), size_t(size) - 1);
    memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return int(n);
}

void SupplicantControl::notify() {
    MutexLock hold(completionMutex_);
    completion_.notify();
}

void SupplicantControl::wait(long ms) {
    try {
        MutexLock hold(completionMutex_);
        if (!completion_.wait(ms)) WLAN_LOG(kLogProgress, "%s: CMD takes long time.", kModule);
    } catch (const std::exception &e) {
        WLAN_LOG(kLogError, "%s: %s(%d): %s", kModule, "void WifiManager::wait(long)", 269, e.what());
    }
}

int SupplicantControl::writeWifiSTA() {
    const std::string path = port::path(kChipDevice);
    int fd;
    do fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        WLAN_LOG(kLogError, "%s: Failed to open /dev/wmtWifi", kModule);
        return -1;
    }
    static const char kStation[4] = {'S', 'T', 'A', '\0'};
    ssize_t written;
    do written = write(fd, kStation, sizeof kStation);
    while (written < 0 && errno == EINTR);
    close(fd);
    if (written == ssize_t(sizeof kStation)) return 0;
    WLAN_LOG(kLogError, "%s: Failed to write to /dev/wmtWifi", kModule);
    return -1;
}

bool SupplicantControl::initWifiInterfaceWithoutDriver(bool up) {
    controlInterface("wlan0", up);
    if (up) writeWifiSTA();
    notifyDriverStatus(up ? 0 : 2);
    return true;
}

bool SupplicantControl::isWifiDriverloaded(const char *moduleName) {
    FILE *modules = fopen(port::path(kModulesFile).c_str(), "re");
    if (!modules) {
        WLAN_LOG(kLogError, "%s: %s: cannot open proc/modules", kModule, "isWifiDriverloaded");
        return false;
    }
    char prefix[kModulePrefix];
    snprintf(prefix, sizeof prefix, "%s ", moduleName);
    char line[kModuleLine];
    bool loaded = false;
    while (!loaded && fgets(line, sizeof line, modules))
        loaded = strncmp(line, prefix, strlen(prefix)) == 0;
    fclose(modules);
    if (loaded) WLAN_LOG(kLogVerbose, "%s: WiFi driver %s is loaded", kModule, moduleName);
    return loaded;
}

int SupplicantControl::loadWifiDriver(const char *moduleName, const char *modulePath) {
    WLAN_LOG(kLogVerbose, "%s: enter %s", kModule, "loadWifiDriver");
    if (isWifiDriverloaded(moduleName)) {
        WLAN_LOG(kLogVerbose, "%s: %s: Driver (%s) is already loaded, no need to load again", kModule,
                 "loadWifiDriver", moduleName);
        return 0;
    }
    const int fd = open(port::path(modulePath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        WLAN_LOG(kLogError, "%s: %s: insmod: open(\"%s\") failed: %s", kModule, "loadWifiDriver", modulePath,
                 strerror(errno));
        return -1;
    }
    WLAN_LOG(kLogVerbose, "%s: %s: starting calling syscall to insmod driver", kModule, "loadWifiDriver");
    if (port::wpa::loadModule(fd, "", 0) != 0) {
        WLAN_LOG(kLogError, "%s: %s: finit_module for \"%s\" failed: %s", kModule, "loadWifiDriver", modulePath,
                 strerror(errno));
        close(fd);
        return -1;
    }
    close(fd);
    WLAN_LOG(kLogVerbose, "%s: %s: starting to check if Driver is loaded", kModule, "loadWifiDriver");
    for (int poll = 0; poll < kDriverLoadPolls; ++poll) {
        if (isWifiDriverloaded(moduleName)) {
            notifyDriverStatus(0);
            WLAN_LOG(kLogVerbose, "%s: %s: load wifi driver successfully", kModule, "loadWifiDriver");
            return 0;
        }
        Thread::nanosleepCurrent(0, kPollNs);
    }
    WLAN_LOG(kLogError, "%s: %s: Driver is not loaded after 10s, calling unload", kModule, "loadWifiDriver");
    unloadWifiDriver(moduleName);
    return -1;
}

int SupplicantControl::unloadWifiDriver(const char *moduleName) {
    if (!isWifiDriverloaded(moduleName)) {
        WLAN_LOG(kLogVerbose, "%s: WiFi driver %s is not loaded, no need to unload", kModule, moduleName);
        notifyDriverStatus(2);
        return 0;
    }
    int result = -1;
    for (int attempt = 0; attempt < kUnloadAttempts; ++attempt) {
        result = port::wpa::unloadModule(moduleName, O_NONBLOCK | O_EXCL);
        if (result == 0) {
            notifyDriverStatus(2);
            return 0;
        }
        if (errno != EAGAIN) break;
        Thread::nanosleepCurrent(0, kUnloadPauseNs);
    }
    WLAN_LOG(kLogError, "%s: Unable to unload driver module %s, %s", kModule, moduleName, strerror(errno));
    return result;
}

}  // namespace wlan
