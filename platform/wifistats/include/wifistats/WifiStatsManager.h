// libujohal_wlanstats: the Wi-Fi link statistics the driver keeps, read
// through wireless-extension private requests on the station interface,
// cached until reset and composed into three report texts (driver
// statistics, traffic statistics and the QZM line of bars and counters).
// The manager has no lock: the daemon serialises its calls.
#ifndef WIFISTATS_WIFISTATSMANAGER_H
#define WIFISTATS_WIFISTATSMANAGER_H

#include <string>
#include <vector>

#include "ujohal_wlanstats_export.h"

namespace wlan {

class WLANSTATS_EXPORT WifiStatsManager {
public:
    explicit WifiStatsManager(const char *interfaceName);
    ~WifiStatsManager();
    WifiStatsManager(const WifiStatsManager &) = delete;
    WifiStatsManager &operator=(const WifiStatsManager &) = delete;

    // Opens the request socket and publishes the RSSI thresholds: 0, or -1
    // when no socket can be opened.
    int init();
    // Drops every cached reading; the next report reads the driver again.
    void reset();

    // Reports: `out` is replaced only on success.
    void get_driver_stats(std::string &out);
    void get_traffic_stats(std::string &out);
    void get_qzm(std::string &out);
    int get_lastRssiBar() const { return lastRssiBar_; }

    // Readers and derivations behind the reports.
    void get_channel();
    void get_driver_stats();
    void read_stats();
    void read_qzm();
    int get_txper();
    void qzm_rssi_level();
    void qzm_noise_level();
    void qzm_snr_level();
    void qzm_band();
    void qzm_txop();

    std::string parse_value(const std::string &text, const char *key, const char separator);
    std::string parse_value(const std::string &text, const std::string &key, const char separator);
    void setVal(const std::string &text, std::string &out, const char *key, const char separator);
    void setVal(const char *text, const std::string &startKey, const std::string &endKey,
                std::vector<std::string> &list, char separator);
    void logd(const char *text);
    void logd(const char *first, const char *second);

    // Statistics this device does not offer: each logs that.
    void get_traffic_stats();
    void get_noise_stats();
    void get_noise_stats(std::string &out);
    void get_mcs_stats();
    void get_mcs_stats(std::string &out);
    void get_traffic_noise_stats();
    void compose_traffic_report(std::string &out);
    void get_max_signal_stats(std::string &out);
    void qzm_phyrate();
    std::string qzm_parse_mcs_info(const std::string &text);
    // And these do nothing at all.
    void enable_traffic_report() {}
    void disable_traffic_report() {}
    void get_chip_nss() {}
    void get_max_signal_stats() {}
    void get_prv_info() {}
    void normalise(std::string &) {}
    void set_max_noise(std::vector<std::string> &, int &) {}
    int driver_prv_cmd(const char *, char *, int) { return -1; }

    // The values the reports are made of (for the daemon's own checks).
    const std::string &channelText() const { return channel_; }
    int rssiBar() const { return rssiBar_; }
    int noiseBar() const { return noiseBar_; }
    int snrBar() const { return snrBar_; }
    int phyIndex() const { return phyIndex_; }
    bool statsValid() const { return statsValid_ != 0; }

private:
    static constexpr int kRssiLevels = 7;
    static constexpr int kNoiseLevels = 11;
    static constexpr int kSnrLevels = 7;
    static constexpr int kPhyNames = 6;

    void logUnsupported(const char *what);
    bool driverText(int flags, char *buffer, unsigned short length);

    std::string interface_;
    int socket_ = -1;
    int rssiThresholds_[kRssiLevels] = {-75, -71, -68, -61, -40, -20, -1};
    int noiseThresholds_[kNoiseLevels] = {-55, -57, -62, -67, -72, -77, -81, -84, -87, -90, -92};
    int snrThresholds_[kSnrLevels] = {5, 10, 15, 20, 25, 30, 35};
    std::string phyNames_[kPhyNames] = {"11ac", "11g", "11a", "11b", "11n", "11ax"};

    std::string channel_, txframes_, txfail_, rxframes_, rxcrc_, rxper_, rxdrop_, phymode_, noise_;
    std::string lasttxrate_, lasttxpower_, lastrxrate_, rssi_;
    // Second-chain and beacon RSSI and per-chain noise: not given by this
    // device's driver, so always 0.
    int rssi2_ = 0, brssi_ = 0, rssiChain_ = 0, rssiChain2_ = 0, noiseChain_ = 0, noiseChain2_ = 0, noiseValue_ = 0;
    int rssiBar_ = 0, rssiBar2_ = 0, brssiBar_ = 0;
    int noiseBar_ = 0, noiseBar2_ = 0;
    int snrBar_ = 0, snrBar2_ = 0;
    int channelNumber_ = 0;
    int phyIndex_ = -1;
    std::string tx_, rx_;
    int statsValid_ = 0;
    int qzmValid_ = 0;
    int lastRssiBar_ = 0;
    // Statistics this device does not report; reset empties them.
    std::string maxSignal_, trafficReport_, mcsInfo_, connStatus_;
    std::vector<std::string> noiseList_, mcsList_;
};

}  // namespace wlan

#endif
