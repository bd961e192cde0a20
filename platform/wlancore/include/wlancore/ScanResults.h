// The supplicant's table of seen access points, fetched in pages of at most
// 8192 bytes and turned into the scan lists the host reads.
#ifndef WLANCORE_SCANRESULTS_H
#define WLANCORE_SCANRESULTS_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace wlan {

class SupplicantControl;

struct ScanResultItem {
    std::string bssid;
    std::string ssid;
    std::vector<std::string> securityList;
    uint32_t frequency = 0;
    int32_t level = 0;
    bool adhoc = false;
    bool wps = false;
    // The diagnostic form: SSID (as its digest when obfuscated), BSSID
    // (masked), frequency, level, security list and marks.
    std::string str(bool obfuscate) const;
};
using ScanResultList = std::vector<ScanResultItem>;
// Each item's obfuscated form and a newline.
std::string str(const ScanResultList &list);

struct ScanResultItemExportable {
    std::string ssid;
    std::string secured;
    std::string known;
    int32_t rssi = 0;
    std::string infrastructure;
    std::string wps;
    std::string eap;
    std::string securityMethod;
    std::string securityString;
    std::string frequency;
    std::string bssid;

    std::string str() const;
    std::string detailedStr() const;
    uint32_t size() const;
};

// Whether a cached profile has this SSID.
using KnownNetwork = std::function<bool(const std::string &ssid)>;

bool SsDecendingOrder(const ScanResultItem &a, const ScanResultItem &b);
void sortBySignalStrength(ScanResultList &list);
void tokenize(const std::string &text, std::vector<std::string> &tokens, const std::string &delimiters);
// aa:bb:cc:dd:ee:ff -> xx:xx:xx:xx:ee:ff; "" stays "".
std::string maskBssid(const std::string &bssid);

void wpaParseKeyMgmtField(const std::string &flags, std::vector<std::string> &securityList);
void wpaParseKeyMgmtFieldEx(const std::string &flags, ScanResultItem &item);
// Parses one page into `list`; returns the id to request next.
int wpaParseScanResults(const std::string &page, ScanResultList &list);
void exportScanResult(const ScanResultItem &item, ScanResultItemExportable &out, const KnownNetwork &known);

// The scan operations of the manager over its control connection.
class ScanResults {
public:
    ScanResults(SupplicantControl &control, KnownNetwork known) : control_(control), known_(std::move(known)) {}
    void wpaScan(int scanOnly);
    void wpaGetScanResults(ScanResultList &list);
    void scanList(std::vector<ScanResultItemExportable> &list, int ssThreshold);
    void detailedScanList(std::vector<ScanResultItemExportable> &list);

private:
    // Every access point exported, in the supplicant's order, ad hoc ones left out.
    void exportedList(std::vector<ScanResultItemExportable> &list);
    SupplicantControl &control_;
    KnownNetwork known_;
};

}  // namespace wlan

#endif
