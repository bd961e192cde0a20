// The network service's inner interfaces: routing, interface table,
// dispatchers and the Wi-Fi service handlers. Every call returns 0 or a
// negative status (see status values below).
#ifndef NETCORE_NETSVC_INTERNAL_H
#define NETCORE_NETSVC_INTERNAL_H

#include "ujo_netsvc.h"

#include <stddef.h>
#include <stdint.h>

#include "ujo_log.h"
#include "ujo_osal.h"

namespace netcore {

enum Status : int {
    kOk = 0,
    kFail = -1,
    kNoSlot = -3,
    kNoMemory = -4,
    kNotSupported = -6,
    kNotFound = -8,
    kNull = -9,
    kOutOfRange = -10,
    kInvalid = -11,
    kDisabled = -25,
    kIfNotSupported = -34,
    kNotConnected = -38,
};

constexpr const char *kTag = "ujo_wifi";
constexpr int kLogDebug = 1;
constexpr int kLogInfo = 2;
constexpr int kLogWarn = 3;
constexpr int kLogError = 4;
constexpr uint32_t kAllocTag = 13;

// ---- records (explicit little-endian encoding) ----
constexpr size_t kIfRecordSize = 24;
constexpr size_t kIfNameSize = 16;
constexpr size_t kIpInfoSize = 136;
constexpr size_t kIpConfigSize = 124;

uint32_t readU32(const void *p);
void writeU32(void *p, uint32_t v);
void encodeIf(const ujoNetSvc_intf_t &rec, uint8_t *out);
// The name is terminated whatever the bytes hold.
ujoNetSvc_intf_t decodeIf(const uint8_t *in);

// ---- interface table ----
enum IfType : uint32_t { kIfWifi = 0, kIfEthernet = 1, kIfMesh = 3, kIfNetSvc = 5 };
constexpr uint8_t kMaxIfId = 5;

typedef int (*SyncFn)(uint8_t if_id, uint8_t function, void *request, uint32_t *length);
typedef int (*AsyncFn)(uint8_t if_id, uint8_t function, void *data, uint32_t length);

struct Registration {
    ujoNetSvc_intf_t record;
    SyncFn sync;
    AsyncFn async;
};

int iftblInit();
int registerInterface(Registration *registration);
int deregisterInterface(uint8_t if_id);
int getInterfaceByID(ujoNetSvc_intf_t *record);
int doGetInterfaceByName(void *request, uint32_t *length);
SyncFn getSyncFunction(uint8_t if_id, int *status);
AsyncFn getAsyncFunction(uint8_t if_id, int *status);

// ---- interface controller (active interface) ----
int intfCtrlInit();
int getDefaultInterfaceName(ujoNetSvc_intf_t *record);
int isActiveInterfaceById(uint8_t if_id);
int isActiveInterfaceByName(const char *name);
int isActiveInterfaceWlan();
int isActiveInterfaceEthernet();
int isActiveInterfaceMesh();
// Network state report (message 100): name, state, IP information.
constexpr size_t kStateReportSize = 16 + 4 + kIpInfoSize;
constexpr uint32_t kNetConnected = 1;
constexpr uint32_t kNetDisconnected = 3;
void interfaceController(const uint8_t *report, uint32_t length);

// ---- routing ----
int rpcSyncHandler(uint8_t if_id, uint8_t function, void *request, uint32_t *length);
int rpcAsyncHandler(uint8_t if_id, uint8_t function, void *data, uint32_t length);
int isInterfaceDisabled(uint8_t if_id);
int netSvcSyncIftbl(uint8_t if_id, uint8_t function, void *request, uint32_t *length);
int netSvcAsyncIftbl(uint8_t if_id, uint8_t function, void *data, uint32_t length);
int wifiSvcSyncIftbl(uint8_t if_id, uint8_t function, void *request, uint32_t *length);
int wifiSvcAsyncIftbl(uint8_t if_id, uint8_t function, void *data, uint32_t length);
// The Wi-Fi message of an RPC function; 0 when it has none.
uint8_t wifiMessageOf(uint8_t function);
int rpcInit();
int rpcDeInit();
// 1 for group 0 (root) and 1010 (wifi).
int clientHasPrivilegedPermission(uint32_t gid);
constexpr uint32_t kWifiGroup = 1010;

// ---- dispatchers ----
int wifiDispatcherInit();
int wifiDispatcherDeInit();
int wifiDispatcherJoin();
int netDispatcherInit();
int netDispatcherDeInit();
int netDispatcherJoin();
int wifiDispatchMsg(uint32_t message, const void *data, uint32_t length);
int netDispatchMsg(uint32_t message, const void *data, uint32_t length);
int wifiSyncMsgHandler(uint8_t message, void *request, uint32_t *length);
int onHalEvent(int event, void *data, uint32_t length);
int onZqsHalEvent(int event, void *data);
// Dispatcher message record and its pools, seen by tests.
struct DispatchRecord {
    uint32_t message;
    void *data;
    uint32_t length;
    uint8_t heap;
};
constexpr uint32_t kWifiDataItem = 80;
constexpr uint32_t kNetDataItem = 128;
constexpr uint32_t kNetMsgNetworkState = 100;
int wifiEventHandler(DispatchRecord *record);
size_t wifiDataPoolFree();
// Tests: with a gate set, the Wi-Fi dispatcher takes one post of it per record.
void setWifiDispatcherGate(ujoSem_t gate);
size_t wifiMsgPoolFree();
int netEventHandler(DispatchRecord *record);

// ---- start-up ----
int netSvcInit();
int wifiSvcInit();
int wifiSvcStart();
int wifiSvcStop();
int netSvcStart();
int netSvcStop();
int initMainLoop(int flag);

// ---- network manager ----
int netMgrInit();
// Runs the manager's loop on the calling thread until netMgrStop.
void netMgrStart();
void netMgrStop();
// Frees the queue once the loop has returned.
void netMgrFree();
int netMgrCaptivePortalState();
int netMgrEvaluateCaptive();
void netMgrSetMsg(uint32_t type);
void netMgrOnNetworkStateEvent(uint32_t state);
void netMgrResetParameter();

// ---- antenna diversity ----
void antDivInit();
// 0 switches automatically; any other value keeps the antenna (the default 1).
int antDivSetAntenna(uint8_t setting);
int8_t antDivNetworkConnected();
int8_t antDivNetworkDisconnected();
void antDivDeinit();

// ---- publications (modules 13 and 34) ----
int registerPublishers();
void deregisterPublishers();
// Kinds: 0 scan done, 1 scan started, 2 ready, 3 network state (state word
// and connection information), 4 soft AP state, 5 captive portal state,
// 6 profile update (44 bytes), 7-10 provisionee found, connected,
// disconnected, removed.
int wifiPublishEvent(int kind, const void *data, uint32_t length);
int netPublishNetStateEvent(uint32_t state, const ujoNetSvc_intf_t &intf, const void *extra, uint32_t extraLength);
int netPublishCaptiveEvent(uint32_t state, const ujoNetSvc_intf_t &intf);
int wifiEventFromState(uint32_t state);

// ---- Wi-Fi service (station side) ----
// The connection information of the last network state event (76 bytes).
void stationConnectionInfo(uint8_t out[76]);
// The station interface state: 1 enabled, 0 disabled.
uint32_t stationInterfaceState();
// Station machine events 121 enable, 122 disable (and the others it
// receives through message numbers 121-140).
void stationEvent(uint32_t event, const void *data, uint32_t length);
void softApEvent(uint32_t event, const void *data, uint32_t length);
// The soft access point machine: started in its stopped state.
void softApInit();
// 1 when the machine is in `state` (1 stopped, 2 started) or below it.
int softApInState(uint16_t state);
// Network state of the station: 1 connected ... 3 disconnected.
uint8_t stationNetworkState();
// Clears the service's state and starts the station machine afresh.
void wifiSvcReset();
// The configured profile of an SSID and security: its hidden and
// enterprise flags; false when there is none.
// Whether some configured profile has an SSID and is not disabled.
bool wifiSvcIsProfileEnabled();
// Whether some configured profile could connect (status 0 or 2).
bool wifiSvcHasUsableProfile();
bool wifiSvcFindProfile(const uint8_t *ssid, size_t length, uint32_t security, bool *hidden, bool *enterprise);

// ---- station machine ----
// Starts the machine in its disabled state with a cleared status record.
void stationInit();
// One event (121-140) on the machine; runs on the Wi-Fi dispatcher thread.
void stationDispatch(uint32_t event, const void *data, uint32_t length);
// 1 when the machine is in `state` (1 disabled ... 8 disconnecting) or below it.
int stationInState(uint16_t state);
// The disconnect reason of the status record.
uint32_t stationReason();
// Whether the current network's address came from a static configuration.
bool stationIsStatic();
// Whether the current network is a hidden one.
bool stationIsHidden();
// Reads the static network configurations kept from an earlier run.
void wifiSvcLoadStores();

}  // namespace netcore

#endif
