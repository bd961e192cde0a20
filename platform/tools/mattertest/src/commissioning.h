// The commissioning commands: PASE only, commissioning over BLE with Wi-Fi
// or Thread credentials, over the IP network, and the pairing of a node
// that is commissioned already. Each step is a request and its wait, timed.
#ifndef MATTERTEST_COMMISSIONING_H
#define MATTERTEST_COMMISSIONING_H

#include <cstdint>
#include <string>

namespace mattertest {

// PASE was not established; pairing is not stopped.
constexpr int kPaseFailed = -14;
// Thread values out of their bounds.
constexpr int kBadThreadParameters = -12;

int paseBle(int argc, char **argv);
int provBleWifi(int argc, char **argv);
int removeWifiNetwork(int argc, char **argv);
int provOnNetwork(int argc, char **argv);
int provOperational(int argc, char **argv);
int provBleThread(int argc, char **argv);

struct ThreadValues {
    std::string panId;          // 4 hexadecimal characters
    std::string extendedPanId;  // 16
    std::string networkName;    // at most 16 characters
    std::string networkKey;     // 32
    uint32_t channel = 0;       // 11-26
};

// The operational dataset: extended PAN ID, PAN ID, network key, channel and
// network name elements; false on a character that is not hexadecimal.
bool threadDataset(const ThreadValues &values, std::string &dataset);

}  // namespace mattertest

#endif
