// The supplicant as the Wi-Fi daemon runs it: a platform service started
// and stopped through the property-based service control once its
// configuration files are in order, reached over two control connections
// (requests, and an attached monitor for notifications).
//
// `SupplicantControl` holds the manager's supplicant fields and operations;
// the Wi-Fi manager is one. Every wait (service start and stop, retries)
// runs on the daemon's clock.
//
// The owner and group the configuration files must have are settings: the
// properties "ujo.wifi.system_id" (default 1000, the platform's system
// identity) and "ujo.wifi.wifi_id" (default 1010, its Wi-Fi identity).
#ifndef WLANCORE_SUPPLICANT_H
#define WLANCORE_SUPPLICANT_H

#include <string>

#include "port/wpa/wpa_port.h"
#include "wlancore/Thread.h"

namespace wlan {

constexpr const char *kStationConfigFile = "/data/misc/wifi/wpa_supplicant.conf";
constexpr const char *kP2pConfigFile = "/data/misc/wifi/p2p_supplicant.conf";
constexpr const char *kConfigTemplate = "/system/etc/wifi/wpa_supplicant.conf";
constexpr const char *kEntropyFile = "/data/misc/wifi/entropy.bin";
constexpr const char *kModulesFile = "/proc/modules";
constexpr const char *kChipDevice = "/dev/wmtWifi";
constexpr const char *kSystemIdProperty = "ujo.wifi.system_id";
constexpr const char *kWifiIdProperty = "ujo.wifi.wifi_id";
constexpr int kDefaultSystemId = 1000;
constexpr int kDefaultWifiId = 1010;
// How long a start waits for the supplicant's service to run, and the pause
// after each refused connection to it, in milliseconds.
constexpr const char *kSupplicantStartProperty = "ujo.wifi.supplicant_start_ms";
constexpr const char *kConnectRetryProperty = "ujo.wifi.connect_retry_ms";
constexpr int kDefaultSupplicantStartMs = 3000;
constexpr int kDefaultConnectRetryMs = 1000;

// The two waits from their properties; a missing, malformed or non-positive
// value gives the default.
int supplicantStartMs();
int connectRetryMs();

// Service and interface control.
bool startSupplicantDaemon(const char *service);
bool stopSupplicantDaemon(const char *service);
bool checkSupplicantDaemonRunning(const char *service);
bool doZqsInitDaemon();
bool doZqsDeInitDaemon();
void notifyDriverStatus(int status);
void controlInterface(const char *ifname, bool up);

class SupplicantControl {
public:
    explicit SupplicantControl(const char *ifname);
    virtual ~SupplicantControl();
    SupplicantControl(const SupplicantControl &) = delete;
    SupplicantControl &operator=(const SupplicantControl &) = delete;

    int startSupplicant();
    int stopSupplicant();
    bool isSupplicantRunning();
    int initSupplicantConfigFile(const char *path);
    int checkSupplicantFilePermission(const char *path);
    int initSupplicantEntropyFile();

    int openSupplicantConnection();
    void closeSupplicantConnection();
    bool wpaOpenConn();
    bool wifiWpaConnect();
    void wpaVerifyConn();

    void wpaCommand(const char *cmd);
    void wpaCommandRsp(const char *cmd, char *reply, unsigned &len);
    void wpaCommand2(const char *fullCmd);
    // Called with the command lock held.
    int sendWpaCommand(const char *fullCmd, char *reply, unsigned *len);

    int writeWifiSTA();
    bool initWifiInterfaceWithoutDriver(bool up);
    int loadWifiDriver(const char *moduleName, const char *modulePath);
    bool isWifiDriverloaded(const char *moduleName);
    int unloadWifiDriver(const char *moduleName);

    // Waits at most `timeoutMs` for one notification on the monitor
    // connection and puts it into `buf` without its message level: its
    // length, 0 when none came in time. A closed or failed connection gives
    // a "CTRL-EVENT-TERMINATING" text of its own. The monitor thread's.
    int onSupplicantReceive(char *buf, int size, int timeoutMs);

    // Signals the completion event once (after every supplicant request).
    void notify();
    // Waits for the completion event at most `ms` on the daemon's clock.
    void wait(long ms);

    const std::string &interfaceName() const { return ifname_; }
    const std::string &serviceName() const { return serviceName_; }
    port::wpa::Connection *monitorConnection() const { return monitorConn_; }
    // The second exit socket: the monitor's wait wakes when it is readable.
    int exitSocket() const { return exitSockets_[1]; }
    Mutex &monitorLock() { return monitorLock_; }

protected:
    // Runs once the connections are open: the manager starts its
    // supplicant monitor here.
    virtual void connectionOpened() {}
    std::string fullCommand(const char *cmd) const;

    port::wpa::Connection *ctrlConn_ = nullptr;
    port::wpa::Connection *monitorConn_ = nullptr;
    int exitSockets_[2] = {-1, -1};
    Mutex commandLock_;
    Mutex monitorLock_;
    Mutex completionMutex_;
    ThreadEvent completion_;
    std::string ifname_;
    std::string serviceName_ = "p2p_supplicant";
};

}  // namespace wlan

#endif
