// The handler of each command of the table.
#include "cluster_commands.h"
#include "commissioning.h"
#include "feature_tests.h"
#include "node_commands.h"
#include "program.h"
#include "session.h"

#include <cstring>

namespace mattertest {

int quitShell(int argc, char **argv);
int initDeinit(int argc, char **argv);
int helpCommand(int argc, char **argv);

namespace {

int getPaired(int, char **) { return getPairedDevices(session().pairedNodeFile, session().out); }

int erasePaired(int argc, char **argv) {
    return erasePairedDevice(session().pairedNodeFile, argc, argv, session().in, session().out);
}

struct Entry {
    const char *name;
    Handler handler;
};

const Entry kHandlers[] = {
    {"help", helpCommand},
    {"quit", quitShell},
    {"init_deinit", initDeinit},
    {"pase-ble", paseBle},
    {"prov-ble-wifi", provBleWifi},
    {"prov-onnetwork", provOnNetwork},
    {"prov-operational", provOperational},
    {"send", sendCluster},
    {"read", readCluster},
    {"write-thermo", writeThermostat},
    {"write-acl", writeAcl},
    {"write-extension", writeExtension},
    {"report", reportCluster},
    {"unpair", unpair},
    {"send_loop", sendLoop},
    {"read_loop", readLoop},
    {"report_loop", reportLoop},
    {"get_paired_devices", getPaired},
    {"open_commissioning_window", openCommissioningWindow},
    {"erase_paired_device", erasePaired},
    {"toggle_all_devices", toggleAllDevices},
    {"test-read-with-context", readWithContext},
    {"test-ota-provider", testOtaProvider},
    {"test-node-reachability", testNodeReachability},
    {"test-discover-commissionable", testDiscoverCommissionable},
    {"prov-ble-thread", provBleThread},
    {"remove-wifi-nw", removeWifiNetwork},
    {"shutdown-sub-node", shutdownSubscriptionsOfNode},
    {"shutdown-sub-all", shutdownAllSubscriptions},
};

}  // namespace

Handler handlerOf(const char *name) {
    for (const Entry &e : kHandlers)
        if (std::strcmp(e.name, name) == 0) return e.handler;
    return nullptr;
}

}  // namespace mattertest
