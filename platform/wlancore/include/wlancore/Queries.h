// Read-only questions about the profiles and the current connection, on
// the caller's thread.
#ifndef WLANCORE_QUERIES_H
#define WLANCORE_QUERIES_H

#include <string>

#include "wlancore/NetworkItem.h"
#include "wlancore/Thread.h"

namespace wlan {

class SupplicantControl;
class ProfileManager;

struct CurrentEssidInfo {
    std::string ssid;
    std::string bssid;
    bool connected = false;
    bool secured = false;
    bool tethered = false;
    std::string str() const;
};

// The last completed connection: written when it completes, copied by
// readers, under one lock.
class SavedConnInfo {
public:
    void set(const std::string &ssid, const std::string &bssid, const std::string &freq, const std::string &keyMgmt);
    void get(std::string &ssid, std::string &bssid, std::string &freq, std::string &keyMgmt);

private:
    Mutex lock_;
    std::string ssid_, bssid_, freq_, keyMgmt_;
};

class Queries {
public:
    Queries(SupplicantControl &control, ProfileManager &profiles, SavedConnInfo &saved)
        : control_(control), profiles_(profiles), saved_(saved) {}

    int getConfig(std::string &out);
    int getTokens(std::string &out);
    void getTokenId(NetworkItem &item, std::string &out);
    void getSsidFromId(int id, std::string &ssid, std::string &keyMgmt, std::string &proto);
    void getSavedConnInfo(std::string &ssid, std::string &bssid, std::string &freq, std::string &keyMgmt);
    void checkIfWep(int id, std::string &out);
    void getConnectionInfo(std::string &out);
    void getMacAddress(std::string &out);
    std::string wpaGetStatus();
    void wpaFetchSignalPollAttr(std::string &out);

private:
    std::string request(const char *command, unsigned size);
    // The ids of the listed networks with their status words; stops at a
    // line with nothing after its id.
    template <typename F>
    void eachListed(F f);

    SupplicantControl &control_;
    ProfileManager &profiles_;
    SavedConnInfo &saved_;
};

}  // namespace wlan

#endif
