// The Wi-Fi manager: every change of Wi-Fi state runs on its thread, one
// queued command at a time, through the handler of the current state.
// Other threads only post commands and read the state. It owns the
// supplicant's control channel, the profiles, the radio settings, the scan
// lists, the queries and the supplicant monitor.
#ifndef WLANCORE_WIFIMANAGER_H
#define WLANCORE_WIFIMANAGER_H

#include <memory>
#include <string>

#include "wlancore/ManagerTypes.h"
#include "wlancore/Monitor.h"
#include "wlancore/P2pManager.h"
#include "wlancore/Profiles.h"
#include "wlancore/Queries.h"
#include "wlancore/Radio.h"
#include "wlancore/ScanResults.h"
#include "wlancore/Supplicant.h"
#include "wlancore/Thread.h"
#include "wlancore/UEventHandler.h"
#include "wlancore/ZeroTouch.h"

namespace wlan {

class WifiManager : private Thread,
                    public SupplicantControl,
                    public ProfileManager,
                    public ThermalControl,
                    public MonitorTarget {
public:
    using StateHandler = void (WifiManager::*)(const ControlEvent &);
    using StateAction = void (WifiManager::*)();
    struct StateEntry {
        StateHandler handler;
        StateAction entry;
        StateAction exit;
    };
    static const StateEntry stateHandlerTab_[4];

    explicit WifiManager(const char *ifname);
    ~WifiManager() override;

    void init();
    void postControlEvent(const ControlEvent &event);
    void startWifi();
    void stopWifi();
    void checkSupplicant() override;
    void saveConfig();
    bool isConnectedState();
    bool isStarted() override;
    State state();
    StateEntry getStateHandler(State state) const;

    // The commands the other parts of the manager add.
    void disconnect();
    void reconnect();
    void connect(const NetworkItem &item);
    void createProfile(const NetworkItem &item);
    void deleteProfile(const NetworkItem &item);
    void updateProfile(const NetworkItem &item);
    void enableNetworks(int enable);
    void enableNetwork(const char *ssid);
    void disableNetwork(const char *ssid);
    void restoreConfig();
    void syncEapKey();
    void scan(unsigned char scanOnly);
    void setCountryCode(const char *code);
    void setPowerSaveMode(const char *settings) override;
    void setLpmDutyCycle(const std::string &settings);
    void setTxDutyCycle(const char *percent) override;
    void zqsInit();
    void zqsDeInit();
    void zqsAdd(const std::string &candidate);
    void zqsRemove(const std::string &candidate);
    void hideSsid();

    // Supplicant notifications.
    int onSupplicantReceive(char *buf, int size, int timeoutMs) override {
        return SupplicantControl::onSupplicantReceive(buf, size, timeoutMs);
    }
    void wifiMonitorEvent(const char *text, int len) override;
    void handleWpasupNotify(const std::string &text);
    void saveConnInfo(int id);
    void syncConnStatus();
    int currentNetworkId() const { return currentNetworkId_; }

    // The thermal handler reset on start and stop (none until one is given).
    void setUEventHandler(WifiUEventHandler *handler) { uevent_ = handler; }

    RadioControl &radio() { return radio_; }
    ScanResults &scans() { return scans_; }
    Queries &queries() { return queries_; }
    ZeroTouch &zeroTouch() { return zqs_; }
    P2pManager &p2p() { return p2p_; }

    // The peer-to-peer group, on the caller's thread: settings "ssid=",
    // "password=" ("unsecured" for an open group) and "freq="; null for
    // the default group.
    void p2pCreateGroup(const char *settings);
    void p2pRemoveGroup();

    void changeState(State to);
    void handleCtrlEvent(const ControlEvent &event);
    void doStateUnknown(const ControlEvent &event);
    void doStateIdle(const ControlEvent &event);
    void doStateConnected(const ControlEvent &event);
    void doStateAny(const ControlEvent &event);

protected:
    void connectionOpened() override;
    void removingNetwork(int id) override;

private:
    // The supplicant's status as the notification it stands for.
    std::string syncedConnection(const std::string &status) const;
    std::string syncedDisconnection();
    void run() override;
    void startUp();
    void restartSupplicant();
    void stopSequence();
    void resetThermal();
    void disconnection(const std::string &text);

    CommandQueue queue_;
    Mutex stateLock_;
    State state_ = State::NotAvailable;
    Mutex restartLock_;
    bool restartPending_ = false;
    bool m_localDisconnect = false;
    int currentNetworkId_ = -1;
    SavedConnInfo saved_;
    RadioControl radio_;
    ZeroTouch zqs_;
    P2pManager p2p_;
    ScanResults scans_;
    Queries queries_;
    WifiUEventHandler *uevent_ = nullptr;
    std::unique_ptr<WifiMonitor> monitor_;
};

}  // namespace wlan

#endif
