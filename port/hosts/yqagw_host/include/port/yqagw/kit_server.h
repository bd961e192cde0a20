// The host's kit socket: each connection is one client of the stack,
// registered when it connects and deregistered when it leaves. Its calls
// run as stack calls of that client; the stack's events for the client go
// back as event lines (see port/yqakit/wire.h).
#ifndef PORT_YQAGW_KIT_SERVER_H
#define PORT_YQAGW_KIT_SERVER_H

#include "ujo_yqagw.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace port {
namespace yqagw {

class KitServer {
public:
    KitServer(const ujoYqaStackInterfaces_t &stack, const ujoYqaCustomCommandInterfaces_t &custom,
              const ujoYqaCloudPairingInterfaces_t &pairing, const ujoYqaDiscoveryInterfaces_t &discovery,
              const ujoYqaFirmwareInterfaces_t &firmware, const ujoYqaBulkDataServerInterfaces_t &bulk,
              const ujoYqaBulkDataClientInterfaces_t &bulkClient, const ujoYqaDisabledInterfaces_t &fitnessClient,
              const ujoYqaDisabledInterfaces_t &fitnessCommon)
        : stack_(stack), custom_(custom), pairing_(pairing), discovery_(discovery), firmware_(firmware),
          bulk_(bulk), bulkClient_(bulkClient), fitnessClient_(fitnessClient), fitnessCommon_(fitnessCommon) {}
    // Serves one accepted connection until it ends (on its own thread).
    void serve(int fd);
    // The stack's event callback hands every client event here.
    void onEvent(const ujoYqaEvent_t &event);
    // The custom command module's events.
    void onCustomCommandEvent(const ujoYqaEvent_t &event);
    // The cloud pairing module's events.
    void onCloudPairingEvent(const ujoYqaEvent_t &event);
    // A discovered accessory for a scanning client.
    void onDiscoveredEvent(const ujoYqaDiscoveredEvent_t &event);
    // The firmware module's events.
    void onFirmwareEvent(const ujoYqaEvent_t &event);
    // The bulk data client module's events.
    void onBulkClientEvent(const ujoYqaEvent_t &event);
    // The bulk data server module's events.
    void onBulkServerEvent(const ujoYqaEvent_t &event);

private:
    std::string call(uint8_t client, const std::vector<std::string> &words);
    void sendEvent(uint8_t client, const std::string &line);

    std::string customCommandCall(uint8_t client, const std::vector<std::string> &words);
    std::string cloudPairingCall(uint8_t client, const std::vector<std::string> &words);
    std::string discoveryCall(uint8_t client, const std::vector<std::string> &words);
    std::string firmwareCall(uint8_t client, const std::vector<std::string> &words);
    std::string bulkCall(uint8_t client, const std::vector<std::string> &words);

    const ujoYqaStackInterfaces_t &stack_;
    const ujoYqaCustomCommandInterfaces_t &custom_;
    const ujoYqaCloudPairingInterfaces_t &pairing_;
    const ujoYqaDiscoveryInterfaces_t &discovery_;
    const ujoYqaFirmwareInterfaces_t &firmware_;
    const ujoYqaBulkDataServerInterfaces_t &bulk_;
    const ujoYqaBulkDataClientInterfaces_t &bulkClient_;
    // Disabled in this gateway: their operations answer 2.
    const ujoYqaDisabledInterfaces_t &fitnessClient_;
    const ujoYqaDisabledInterfaces_t &fitnessCommon_;
    std::mutex mutex_;                  // the connections and their writes
    std::map<uint8_t, int> clients_;    // stack client id -> connection
};

}  // namespace yqagw
}  // namespace port

#endif
