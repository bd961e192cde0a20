// The supplicant monitor: a daemon thread that waits for the supplicant's
// notifications, keeps the relevant ones for the manager and notices when
// the supplicant has gone; and the readers of those notifications.
#ifndef WLANCORE_MONITOR_H
#define WLANCORE_MONITOR_H

#include <stdint.h>

#include <string>

#include "wlancore/Thread.h"

namespace wlan {

// What the monitor needs of the manager.
class MonitorTarget {
public:
    virtual ~MonitorTarget() = default;
    // One notification into `buf` (its length), 0 when none came in time.
    virtual int onSupplicantReceive(char *buf, int size, int timeoutMs) = 0;
    // Queues one notification for the manager's thread.
    virtual void wifiMonitorEvent(const char *text, int len) = 0;
    // Queues a supplicant restart unless one is pending.
    virtual void checkSupplicant() = 0;
};

class WifiMonitor : private Thread {
public:
    explicit WifiMonitor(MonitorTarget &manager) : manager_(manager) {}
    ~WifiMonitor() override;
    void init();
    using Thread::is_running;

private:
    void run() override;
    MonitorTarget &manager_;
    uint8_t receiveErrors_ = 0;
};

struct DiscInfo {
    std::string bssid;
    int reason = -100;
};
struct ConInfo {
    std::string bssid;
    int id = -1;
};
void wpaParseDisc(const std::string &text, DiscInfo &out);
void wpaParseCon(const std::string &text, ConInfo &out);

// Profile and connection failure reasons.
enum class ReasonCode : int {
    BadPassword = 1,
    BadPasswordConfirm,
    NoProfiles,
    NetworkNotFound,
    PoweredDown,
    NotConnectedToSupplicant,
    SsidTooLong,
    WepKeyLength,
    EnterpriseNotSupported,
    KeyTooShort,
    KeyTooLong,
    HexKeyLength,
    SecurityMismatch,
    AdhocNotSupported,
    FatalDriverError,
    SecurityNotAllowed,
    WpsFailed,
    WpsButtonNotPressed,
    AssociationRejected,
    EnterpriseAuthFailed,
    AuthTimedOut,
    ConnectTimedOut,
};
struct ReasonEntry {
    int value;
    const char *text;
    const char *display;
};
extern const ReasonEntry reasonDict[];
std::string str(ReasonCode reason);
std::string dispstr(ReasonCode reason);

std::string hexlify(const void *data, unsigned len);
// Raises std::runtime_error "invalid arg" (null, empty or odd length) or
// "unhexlify: invalid data" (not a hexadecimal digit).
void unhexlify(const char *hex, unsigned len, char *out);
std::string unhexlify(const std::string &hex);
bool match_any(const std::string &s, int n, ...);

}  // namespace wlan

#endif
