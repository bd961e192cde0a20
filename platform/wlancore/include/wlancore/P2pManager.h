// The peer-to-peer group the speaker owns, so that a phone can join it
// directly: created and removed through the supplicant's P2P device
// interface, tracked from its notifications, each state reported as an
// event.
#ifndef WLANCORE_P2PMANAGER_H
#define WLANCORE_P2PMANAGER_H

#include "wlancore/Thread.h"

namespace wlan {

class SupplicantControl;

class P2pManager {
public:
    enum P2pState : int { INACTIVE = 0, GROUP_CREATING = 1, GROUP_CREATED = 2, GROUP_REMOVING = 3 };

    explicit P2pManager(SupplicantControl &control) : control_(control) {}
    ~P2pManager() {}

    int wpaP2pCommand(const char *command);
    bool shouldCreateGroup();
    bool shouldRemoveGroup();
    void createGroup(bool persistent);
    void createGroup(int netId);
    void createGroup(const char *ssid, const char *passphrase, int freq, bool persistent);
    void removeGroup();
    void handleP2pGroupStarted(const char *notification);
    void handleP2pGroupRemoved();
    static const char *stateAsString(P2pState state);

    P2pState state();
    const char *groupInterface() const { return groupInterface_; }

private:
    void sendCreate(const char *command);
    void report();

    SupplicantControl &control_;
    P2pState state_ = INACTIVE;
    char groupInterface_[20] = {};
    Mutex lock_;
};

}  // namespace wlan

#endif
