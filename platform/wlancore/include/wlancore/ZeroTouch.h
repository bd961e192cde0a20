// Zero-touch setup: the supplicant's candidate table, the SOCKS5 stream
// proxy service beside it, and hiding the SSID of the autonomous group.
#ifndef WLANCORE_ZEROTOUCH_H
#define WLANCORE_ZEROTOUCH_H

#include <string>
#include <vector>

namespace wlan {

class SupplicantControl;

struct ZqsCandidateItem {
    std::string mac;
    std::string ssid;
};

// The candidates of a "ZQS_CANDIDATE_DUMP" reply, appended to `out`.
void parseZqsTable(const std::string &reply, std::vector<ZqsCandidateItem> &out);

class ZeroTouch {
public:
    explicit ZeroTouch(SupplicantControl &control) : control_(control) {}
    void doZqsInit();
    void doZqsDeInit();
    void doZqsAdd(const std::string &candidate);
    void doZqsRemove(const std::string &candidate);
    void doHideSsid();
    void wpaGetZqsTable(std::vector<ZqsCandidateItem> &out);
    void zqsCandidateList(std::vector<ZqsCandidateItem> &out) { wpaGetZqsTable(out); }

private:
    template <typename F>
    void guarded(const char *function, F body);
    SupplicantControl &control_;
};

}  // namespace wlan

#endif
