/*
 * Asks the driver for its channel and statistics texts, picks values out of them by key and keeps
 * them as strings from which the reports are joined. init has to run first, because the requests
 * go through the socket it opens. A report calls read_stats while statsValid_ is 0; get_qzm then
 * has read_qzm turn the cached strings into bars and a PHY index, guarded by qzmValid_. The
 * connection status is the exception: get_qzm requests it again on each call that gets that far.
 * reset clears both flags together with the cached texts.
 */
#include "wifistats/WifiStatsManager.h"

#include <cutils/properties.h>
#include <errno.h>
#include <linux/wireless.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/algorithm/string.hpp>
#include <exception>
#include <sstream>

#include "port/wpa/wlan_driver.h"
#include "ujo_log.h"

namespace wlan {

namespace {

constexpr const char *kLogTag = "ujo_wifi";
constexpr const char *kComponent = "wifi_stats";
constexpr int kVerbose = 1;
constexpr int kProgress = 2;
constexpr int kError = 4;

constexpr const char *kThresholdsProperty = "persist.wifi.rssi.thresholds";
// These replace the first four of the seven RSSI thresholds. They have to ascend and stay below
// the fifth, -40, because levelOf stops at the first threshold above the value.
constexpr const char *kDeviceThresholds = "-82 -75 -69 -64";
constexpr int kPublishedThresholds = 4;

// The lengths are unsigned short because the length field of a wireless request holds 16 bits.
constexpr unsigned short kStatsLength = 4096;
constexpr unsigned short kConnStatusLength = 256;
constexpr unsigned short kFrequencyLength = 256;

#define STATS_LOG(level, ...) ujoLog_log(0, (level), kLogTag, __VA_ARGS__)

// A statistics text read as a number: a decimal integer after white space,
// 0 for a text that does not start with one.
int toInt(const std::string &text) {
    // Reading stops at the first character that is not part of the number, so "12, PER=3" gives
    // 12. A number too large for int fails the extraction and also gives 0.
    std::istringstream in(text);
    int value = 0;
    if (!(in >> value)) return 0;
    return value;
}

// The IEEE 802.11 channel of a centre frequency in MHz.
int channelOf(int f) {
    // Channel 14 lies off the 5 MHz grid: the next rule's formula would make 2484 channel 15.
    if (f == 2484) return 14;
    // 2412 gives (2412 - 2407) / 5 = 1. A frequency of 0 gives -481, which read_stats rejects
    // because it wants at least 1.
    if (f < 2484) return (f - 2407) / 5;
    // This range must be tested before the general 5 GHz rule: 4920 gives 184 here but would give
    // -16 there.
    if (f >= 4910 && f <= 4980) return (f - 4000) / 5;
    if (f < 5925) return (f - 5000) / 5;
    // 5935 is also off its band's grid; the next formula would give -3.
    if (f == 5935) return 2;
    if (f <= 45000) return (f - 5950) / 5;
    // 60 GHz channels are 2160 MHz apart: 60480 gives (60480 - 56160) / 2160 = 2. Frequencies
    // between the ranges, such as 50000, end at 0, meaning no channel.
    if (f >= 58320 && f <= 70200) return (f - 56160) / 2160;
    return 0;
}

// The first level whose threshold is above `value`, else `count`.
int levelOf(const int *thresholds, int count, int value) {
    // The comparison is strict, so a value equal to a threshold has passed it: with -82 -75 -69
    // -64 -40, the value -65 gives 3 and -64 gives 4.
    for (int i = 0; i < count; ++i)
        if (thresholds[i] > value) return i;
    return count;
}

// The callers pass __LINE__ from their catch block, so the logged line tells where the exception
// was caught, not where it was thrown.
void logException(const char *function, int line, const char *what) {
    STATS_LOG(kError, "%s: %s(%d): %s", kComponent, function, line, what);
}

}  // namespace

// A null name becomes an empty one, since a std::string must not be built from a null pointer. The
// socket is not opened here, as a constructor could not return the failure that init reports.
WifiStatsManager::WifiStatsManager(const char *interfaceName) : interface_(interfaceName ? interfaceName : "") {
    reset();
}

WifiStatsManager::~WifiStatsManager() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
    STATS_LOG(kVerbose, "%s: ~WifiStatsManager, status=DestructorStart,error=0", kComponent);
}

int WifiStatsManager::init() {
    // A second call keeps the open socket, so no descriptor leaks, and just sets and publishes the
    // thresholds again.
    if (socket_ < 0) {
        // The socket carries no traffic; it is the handle that the interface requests need.
        // SOCK_CLOEXEC keeps it from passing to programs the process executes.
        socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0) {
            logd("Failure to open AF_INET:SOCK_DGRAM socket");
            return -1;
        }
    }
    // Entries 4 to 6 keep their initial values, so the table becomes -82 -75 -69 -64 -40 -20 -1.
    std::istringstream thresholds(kDeviceThresholds);
    for (int i = 0; i < kPublishedThresholds; ++i) {
        thresholds >> rssiThresholds_[i];
        STATS_LOG(kVerbose, "%s: Device RSSI threshold [%d] = %d", kComponent, i, rssiThresholds_[i]);
    }
    std::string published;
    // The property separates the numbers with commas and no blanks, unlike the constant they are
    // read from: "-82,-75,-69,-64".
    for (int i = 0; i < kPublishedThresholds; ++i)
        published += (i ? "," : "") + std::to_string(rssiThresholds_[i]);
    property_set(kThresholdsProperty, published.c_str());
    return 0;
}

// The texts must be emptied and not just marked stale, because setVal keeps the old value when a
// key is absent from the next answer. The socket and thresholds stay, so init need not run again.
// The bars and the PHY index also keep their values until read_qzm works them out anew.
void WifiStatsManager::reset() {
    for (std::string *text : {&channel_, &txframes_, &txfail_, &rxframes_, &rxcrc_, &rxper_, &rxdrop_, &phymode_,
                              &noise_, &lasttxrate_, &lasttxpower_, &lastrxrate_, &rssi_, &tx_, &rx_, &maxSignal_,
                              &trafficReport_, &mcsInfo_, &connStatus_})
        text->clear();
    noiseList_.clear();
    mcsList_.clear();
    rssi2_ = brssi_ = rssiChain_ = rssiChain2_ = noiseChain_ = noiseChain2_ = noiseValue_ = 0;
    statsValid_ = 0;
    // Cleared along with statsValid_; otherwise get_qzm would read new statistics but print bars
    // made from the old ones.
    qzmValid_ = 0;
    lastRssiBar_ = 0;
}

void WifiStatsManager::logd(const char *text) { STATS_LOG(kVerbose, "%s: %s", kComponent, text); }

void WifiStatsManager::logd(const char *first, const char *second) {
    STATS_LOG(kVerbose, "%s: %s:%s", kComponent, first, second);
}

void WifiStatsManager::logUnsupported(const char *what) {
    STATS_LOG(kProgress, "%s: %s is not supported on this device.", kComponent, what);
}

std::string WifiStatsManager::parse_value(const std::string &text, const char *key, const char separator) {
    return parse_value(text, std::string(key ? key : ""), separator);
}

// Returns what follows the separator on the first line whose trimmed name equals the key. The
// whole name must match, so "Tx" does not find "Tx success". The value is not trimmed, and an
// absent key, a line without a separator and an empty value all give an empty string.
std::string WifiStatsManager::parse_value(const std::string &text, const std::string &key, const char separator) {
    try {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            // The first separator ends the name; later ones belong to the value, so "Rx =  a=b"
            // gives "  a=b".
            const size_t at = line.find(separator);
            std::string name = line.substr(0, at);
            boost::algorithm::trim(name);
            // The npos case needs its own answer: npos + 1 wraps to 0, and the whole line would be
            // returned as the value.
            if (name == key) return at == std::string::npos ? std::string() : line.substr(at + 1);
        }
    } catch (const std::exception &e) {
        logException("string WifiStatsManager::parse_value(const string &, const char *, const char)", __LINE__,
                     e.what());
    }
    return std::string();
}

void WifiStatsManager::setVal(const std::string &text, std::string &out, const char *key, const char separator) {
    std::string value = parse_value(text, key, separator);
    // An absent key leaves `out` alone, which lets get_driver_stats try each key on each line. The
    // test comes before trimming, so a value of blanks alone does replace `out`, with an empty
    // text.
    if (value.empty()) return;
    boost::algorithm::trim(value);
    out = value;
}

// Appends the values found between two markers to `list`, without clearing it first. An empty
// start key means from the beginning; an empty or absent end key means to the end of the text. If
// the start key is absent, nothing is added. The markers are searched for as plain substrings, not
// as whole lines.
void WifiStatsManager::setVal(const char *text, const std::string &startKey, const std::string &endKey,
                              std::vector<std::string> &list, char separator) {
    try {
        const std::string all = text ? text : "";
        const size_t start = startKey.empty() ? 0 : all.find(startKey);
        if (start == std::string::npos || all.empty()) return;
        const size_t from = start + startKey.size();
        const size_t end = endKey.empty() ? std::string::npos : all.find(endKey, from);
        std::istringstream lines(all.substr(from, end == std::string::npos ? std::string::npos : end - from));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find(separator);
            // This also drops the empty remainder of the marker's own line, with which the cut
            // text usually begins.
            if (at == std::string::npos) continue;
            std::string value = line.substr(at + 1);
            boost::algorithm::trim(value);
            list.push_back(value);
        }
    } catch (const std::exception &e) {
        logException("void WifiStatsManager::setVal(const char *, const string &, const string &, vector<string> &, "
                     "char)",
                     __LINE__, e.what());
    }
}

// `flags` selects which text the driver gives, and the answer lands in `buffer`, which must hold
// at least `length` bytes. On false the callers log errno, so nothing that could change it may
// come between.
bool WifiStatsManager::driverText(int flags, char *buffer, unsigned short length) {
    struct iwreq request;
    memset(&request, 0, sizeof request);
    // One byte less than the field is copied, so the zero from memset ends the name; a longer name
    // is cut.
    strncpy(request.ifr_name, interface_.c_str(), IFNAMSIZ - 1);
    // Clearing the buffer lets the callers find the end of a short answer with strnlen.
    memset(buffer, 0, length);
    request.u.data.pointer = buffer;
    request.u.data.length = length;
    request.u.data.flags = static_cast<__u16>(flags);
    return port::wpa::wirelessRequest(socket_, port::wpa::kDriverTextRequest, &request) == 0;
}

// Sends a command word and gets the frequency back in the same union. On failure channel_ keeps
// its text, which is empty after a reset, so read_stats then finds no channel.
void WifiStatsManager::get_channel() {
    struct iwreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, interface_.c_str(), IFNAMSIZ - 1);
    const int word = port::wpa::kCurrentFrequencyWord;
    // The word takes the start of the union, where the data pointer would be. The length and flags
    // lie behind that pointer, so setting them next does not overwrite it.
    memcpy(&request.u, &word, sizeof word);
    request.u.data.length = kFrequencyLength;
    request.u.data.flags = 0;
    if (port::wpa::wirelessRequest(socket_, port::wpa::kCurrentFrequencyRequest, &request) != 0) {
        STATS_LOG(kError, "%s: get channel error: %d", kComponent, errno);
        return;
    }
    int frequency = 0;
    memcpy(&frequency, &request.u, sizeof frequency);
    channel_ = std::to_string(channelOf(frequency));
}

// Offers each line of the answer to each key; a line changes just the field whose key it carries.
// If the request fails, it returns before touching a field.
void WifiStatsManager::get_driver_stats() {
    try {
        std::vector<char> buffer(kStatsLength);
        if (!driverText(port::wpa::kStatisticsFlags, buffer.data(), kStatsLength)) {
            STATS_LOG(kError, "%s: get stats error: %d", kComponent, errno);
            return;
        }
        // The length is bounded because an answer that fills the buffer has no zero at its end.
        const std::string answer(buffer.data(), strnlen(buffer.data(), kStatsLength));
        std::istringstream lines(answer);
        std::string line;
        bool rssiFound = false;
        while (std::getline(lines, line)) {
            setVal(line, txframes_, "Tx success", '=');
            setVal(line, txfail_, "Tx fail to Rcv ACK after retry", '=');
            setVal(line, rxframes_, "Rx success", '=');
            setVal(line, rxcrc_, "Rx with CRC", '=');
            setVal(line, rxdrop_, "Rx drop due to out of resource", '=');
            setVal(line, phymode_, "PhyMode", ':');
            setVal(line, lasttxrate_, "Last TX Rate", '=');
            setVal(line, lastrxrate_, "Last RX Rate", '=');
            // The first RSSI is the last received data frame's.
            if (!rssiFound && !parse_value(line, "RSSI", '=').empty()) {
                setVal(line, rssi_, "RSSI", '=');
                rssiFound = true;
            }
        }
        // The CRC line carries two values. From "12, PER=3, FCS=0" the text from position 4 up to
        // the next comma is "PER=3", which sets rxper_ to 3, and rxcrc_ becomes 12. If a part is
        // missing, the early return leaves rxcrc_ as the driver wrote it and rxper_ unchanged.
        const size_t per = rxcrc_.find_first_of("PER");
        if (per == std::string::npos) {
            STATS_LOG(kError, "%s: %s: cannot find %s", kComponent, "get_driver_stats", "PER");
            return;
        }
        const std::string rest = rxcrc_.substr(per);
        const size_t comma = rest.find(',');
        if (comma == std::string::npos) {
            STATS_LOG(kError, "%s: %s: cannot find ',' in RXPER", kComponent, "get_driver_stats");
            return;
        }
        setVal(rest.substr(0, comma), rxper_, "PER", '=');
        // Shortened last, since the error rate had to be cut out of the full text first.
        rxcrc_ = std::to_string(toInt(rxcrc_));
    } catch (const std::exception &e) {
        logException("void WifiStatsManager::get_driver_stats()", __LINE__, e.what());
    }
}

// A channel of at least 1 decides whether the readings count as valid. A failed statistics request
// does not: the flag is still set, and the reports show empty values until reset.
void WifiStatsManager::read_stats() {
    try {
        get_channel();
        if (toInt(channel_) >= 1) {
            get_driver_stats();
            logUnsupported("mcs stats");
            statsValid_ = 1;
        }
    } catch (...) {
        statsValid_ = 0;
        STATS_LOG(kError, "%s: %s: unknown exception", kComponent, "read_stats");
    }
}

// Percentage of failed frames among sent and failed ones, rounded down: 90 sent and 10 failed give
// 10, 2 and 1 give 33. With no successful frame the result is 0, whatever the failures.
int WifiStatsManager::get_txper() {
    const long frames = toInt(txframes_);
    if (frames < 1) return 0;
    const long failed = toInt(txfail_);
    const long sum = frames + failed;
    // The sum can be 0 only if the driver's text gives a negative failure count; the test keeps
    // that from dividing by zero.
    return sum == 0 ? 0 : static_cast<int>(failed * 100 / sum);
}

// Works on the cached texts alone, so read_stats must have run. The flag is set after the last
// step, so an exception on the way leaves it 0 and get_qzm gives no report.
void WifiStatsManager::read_qzm() {
    qzmValid_ = 0;
    try {
        channelNumber_ = toInt(channel_);
        qzm_rssi_level();
        qzm_noise_level();
        qzm_snr_level();
        qzm_band();
        logUnsupported("phyrate");
        qzm_txop();
        qzmValid_ = 1;
    } catch (const std::exception &e) {
        logException("void WifiStatsManager::read_qzm()", __LINE__, e.what());
    }
}

void WifiStatsManager::qzm_rssi_level() {
    // With the thresholds from init, -58 gives bar 4. An empty or unreadable RSSI counts as 0,
    // which is above the whole table, and gives 7.
    rssiBar_ = levelOf(rssiThresholds_, kRssiLevels, toInt(rssi_));
    rssiBar2_ = levelOf(rssiThresholds_, kRssiLevels, rssi2_);
    brssiBar_ = levelOf(rssiThresholds_, kRssiLevels, brssi_);
}

void WifiStatsManager::qzm_noise_level() {
    // The chain values are 0 and no threshold is above 0, so both bars become 11. The report
    // prints a fixed 0 instead.
    noiseBar_ = levelOf(noiseThresholds_, kNoiseLevels, noiseChain_);
    noiseBar2_ = levelOf(noiseThresholds_, kNoiseLevels, noiseChain2_);
}

void WifiStatsManager::qzm_snr_level() {
    // 0 - 0 = 0 is below the first threshold, 5, so the bar is 0.
    snrBar_ = levelOf(snrThresholds_, kSnrLevels, rssiChain_ - noiseChain_);
    snrBar2_ = levelOf(snrThresholds_, kSnrLevels, rssiChain2_ - noiseChain2_);
}

// Takes the part after the first run of dots: "802.11n" gives "11n" and index 4 in phyNames_. The
// numbers must follow the order of that array. A text without a dot, or a mode not compared here
// such as "11ac", leaves -1, which get_qzm prints as "unknown".
void WifiStatsManager::qzm_band() {
    phyIndex_ = -1;
    std::vector<std::string> parts;
    boost::algorithm::split(parts, phymode_, boost::is_any_of("."), boost::algorithm::token_compress_on);
    if (parts.size() < 2) return;
    const std::string &mode = parts[1];
    if (mode == "11n") phyIndex_ = 4;
    else if (mode == "11g") phyIndex_ = 1;
    else if (mode == "11a") phyIndex_ = 2;
    else if (mode == "11b") phyIndex_ = 3;
}

void WifiStatsManager::qzm_txop() {
    tx_ = lasttxrate_;
    rx_ = lastrxrate_;
}

void WifiStatsManager::get_driver_stats(std::string &out) {
    if (!statsValid_) read_stats();
    if (!statsValid_) {
        STATS_LOG(kError, "%s: %s: Cannot get stats", kComponent, "get_driver_stats");
        return;
    }
    // noise_ and lasttxpower_ are not filled by the statistics reader, so their fields come out
    // empty.
    out = "channel=" + channel_ + ";txframes=" + txframes_ + ";txfail=" + txfail_ + ";rxframes=" + rxframes_ +
          ";rxcrc=" + rxcrc_ + ";rxper=" + rxper_ + ";rxdrop=" + rxdrop_ + ";phymode=" + phymode_ +
          ";noise=" + noise_ + ";lasttxrate=" + lasttxrate_ + ";lasttxpower=" + lasttxpower_ +
          ";lastrxrate=" + lastrxrate_ + ";lastrxdatarssi=" + rssi_ + "\n";
}

void WifiStatsManager::get_traffic_stats(std::string &out) {
    if (!statsValid_) read_stats();
    if (!statsValid_) {
        STATS_LOG(kError, "%s: %s: Cannot get stats", kComponent, "get_traffic_stats");
        return;
    }
    // Built apart and assigned at the end, so an exception midway leaves the caller's text whole.
    std::string report;
    // The helpers called with `report` add nothing and just log, which is why the text starts with
    // ";" and ends with two line ends.
    get_max_signal_stats(report);
    report += ";channel=" + std::to_string(toInt(channel_)) + ";txframes=" + txframes_ + ";txfails=" + txfail_ +
              ";txper=" + std::to_string(get_txper()) + ";rxframes=" + rxframes_ + ";rxcrc=" + rxcrc_ +
              ";rxper=" + rxper_ + ";rxdrop=" + rxdrop_ + ";phymode=" + phymode_ + ";lasttxrate=" + lasttxrate_ +
              ";lastrxrate=" + lastrxrate_;
    get_noise_stats(report);
    report += "\n";
    compose_traffic_report(report);
    report += "\n";
    get_mcs_stats(report);
    out = report;
}

void WifiStatsManager::get_qzm(std::string &out) {
    try {
        if (!statsValid_) read_stats();
        if (!statsValid_) {
            STATS_LOG(kError, "%s: %s: Cannot get stats", kComponent, "get_qzm");
            return;
        }
        if (!qzmValid_) read_qzm();
        if (!qzmValid_) {
            STATS_LOG(kError, "%s: %s: Cannot get qzm stats", kComponent, "get_qzm");
            return;
        }
        std::vector<char> buffer(kConnStatusLength);
        if (!driverText(port::wpa::kConnectionStatusFlags, buffer.data(), kConnStatusLength)) {
            // A failed status request is logged and the report still goes out, because the status
            // is not part of it.
            STATS_LOG(kError, "%s: get stats error: %d", kComponent, errno);
        } else {
            std::istringstream lines(std::string(buffer.data(), strnlen(buffer.data(), kConnStatusLength)));
            std::string line;
            while (std::getline(lines, line)) {
                setVal(line, connStatus_, "connStatus", ':');
                // Keeps the first word: "Connected (AP: cafe)" becomes "Connected", so the
                // network's name stays out of the log.
                connStatus_ = connStatus_.substr(0, connStatus_.find(' '));
            }
            STATS_LOG(kProgress, "%s: ConnStatus: %s", kComponent, connStatus_.c_str());
        }
        // Set here alone apart from reset, so it holds the bar of the last report given, not of
        // the last reading.
        lastRssiBar_ = rssiBar_;
        const std::string phy = phyIndex_ < 0 || phyIndex_ >= kPhyNames ? "unknown" : phyNames_[phyIndex_];
        out = "bw=0 chnm=0 rssi_bar2=0 rssi_bar=" + std::to_string(rssiBar_) + " brssi_bar=0 channel=" +
              std::to_string(channelNumber_) + " noise_bar2=0 noise_bar=0 snr_bar2=0 snr_bar=0 phy=" + phy +
              " Tx=" + tx_ + " Rx=" + rx_ + " tx_op_scale=0 rssi=" + rssi_ +
              " rssi2=0 brssi=0 noise=0 noise2=0 tx_success_frames=" + txframes_ + " tx_fail_frames=" + txfail_ +
              " rx_success_frames=" + rxframes_ + " rx_crc_frames=" + rxcrc_;
    } catch (const std::exception &e) {
        logException("void WifiStatsManager::get_qzm(string &)", __LINE__, e.what());
    }
}

// The overloads taking a string leave it unchanged; get_traffic_stats relies on that for the shape
// of its report.
void WifiStatsManager::get_traffic_stats() { logUnsupported("traffic stats"); }
void WifiStatsManager::get_noise_stats() { logUnsupported("noise stats"); }
void WifiStatsManager::get_noise_stats(std::string &) { logUnsupported("noise stats"); }
void WifiStatsManager::get_mcs_stats() { logUnsupported("mcs stats"); }
void WifiStatsManager::get_mcs_stats(std::string &) { logUnsupported("mcs stats"); }
void WifiStatsManager::get_traffic_noise_stats() { logUnsupported("traffic noise stats"); }
void WifiStatsManager::compose_traffic_report(std::string &) { logUnsupported("traffic report"); }
void WifiStatsManager::get_max_signal_stats(std::string &) { logUnsupported("max signal stats"); }
void WifiStatsManager::qzm_phyrate() { logUnsupported("phyrate"); }

std::string WifiStatsManager::qzm_parse_mcs_info(const std::string &) {
    logUnsupported("mcs info");
    return std::string();
}

}  // namespace wlan
