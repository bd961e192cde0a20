// ujo-netmgr: scripts the stand-in network by hand.
//   ujo-netmgr set STATE IFTYPE IFNAME [IPV4]   network state and interface (group 1 event)
//   ujo-netmgr portal STATE                      captive-portal state (group 2 event)
//   ujo-netmgr init-error CODE                   what ujoNetMgr_init returns (0: success)
//   ujo-netmgr unified EVENT IFTYPE SSID AUTH [SIZE]
//                                                a unified network event (group 3) of SIZE
//                                                bytes (92 by default)
//   ujo-netmgr show
// Each command keeps the members of the state file it does not change.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <ujo_eventmgr.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include <algorithm>

#include "port/port_fs.h"
#include "port/json_depth.h"
#include "port/port_path.h"
#include "ujo_netmgr.h"

namespace {

constexpr char kFolder[] = "/netmgr";
constexpr char kFile[] = "state.json";

std::mutex gMutex;
std::condition_variable gDone;
bool gDelivered = false;

void delivered(ujoEventMgr_eventParams_s *, void *) {
    std::lock_guard<std::mutex> lock(gMutex);
    gDelivered = true;
    gDone.notify_all();
}

bool publish(uint8_t group, uint32_t event, const void *data, size_t size) {
    ujoEventMgr_publisherOptions_t options{};
    ujoEventMgr_setPublishNotifications(&delivered, nullptr, 1, &options);
    ujoEventMgr_publisherHandle_t handle = nullptr;
    if (ujoEventMgr_registerPublisherEx(UJO_NETMGR_EVENT_MODULE, &options, &handle) != 0) return false;
    ujoEventMgr_publishParams_t params{};
    ujoEventMgr_setPublishParams(const_cast<void *>(data), static_cast<uint32_t>(size), &params);
    const bool sent = ujoEventMgr_publish(&handle, group, event, &params) == 0;
    if (sent) {
        std::unique_lock<std::mutex> lock(gMutex);
        gDone.wait_for(lock, std::chrono::seconds(5), [] { return gDelivered; });
    }
    ujoEventMgr_deregisterPublisher(&handle);
    return sent;
}

// The current state file as an object (empty when missing or broken).
rapidjson::Document load() {
    rapidjson::Document document;
    std::ifstream in(port::path(kFolder) + "/" + kFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!port::jsonTooDeep(text)) document.Parse(text.c_str(), text.size());
    if (document.HasParseError() || !document.IsObject()) document.SetObject();
    return document;
}

void put(rapidjson::Document &document, const char *name, rapidjson::Value value) {
    document.RemoveMember(name);
    document.AddMember(rapidjson::StringRef(name), value, document.GetAllocator());
}

bool save(const rapidjson::Document &document) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    document.Accept(writer);
    const std::string folder = port::path(kFolder);
    return port::makeFolders(folder) &&
           port::replaceFile(folder, kFile, out.GetString(), out.GetSize(), 0644, false) == 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: ujo-netmgr set STATE IFTYPE IFNAME [IPV4] | portal STATE | init-error CODE | "
                 "unified EVENT IFTYPE SSID AUTH [SIZE] | show\n");
    return 2;
}

int show() {
    int state = 0;
    int portal = -1;
    ujoNetMgr_defaultInterface_t record{};
    ujoNetMgr_getNetworkState(0, &state);
    ujoNetMgr_getCaptivePortalState(0, &portal);
    const int rc = ujoNetMgr_getDefaultInterface(&record);
    std::printf("state=%d interface=%d:%s portal=%d\n", state, rc == 0 ? record.type : -1, record.name, portal);
    return 0;
}

int setNetwork(int argc, char **argv) {
    if (argc < 5 || argc > 6) return usage();
    rapidjson::Document document = load();
    auto &allocator = document.GetAllocator();
    put(document, "state", rapidjson::Value(std::atoi(argv[2])));
    rapidjson::Value interface(rapidjson::kObjectType);
    interface.AddMember("type", std::atoi(argv[3]), allocator);
    interface.AddMember("name", rapidjson::Value(argv[4], allocator), allocator);
    put(document, "interface", std::move(interface));
    document.RemoveMember("ipv4");
    if (argc == 6) put(document, "ipv4", rapidjson::Value(argv[5], allocator));
    if (!save(document)) return 1;
    const int state = std::atoi(argv[2]);
    return publish(UJO_NETMGR_EVENT_GROUP_STATE, UJO_NETMGR_STATE_EVENT(state), &state, sizeof(state)) ? 0 : 1;
}

int setPortal(int argc, char **argv) {
    if (argc != 3) return usage();
    rapidjson::Document document = load();
    put(document, "captivePortal", rapidjson::Value(std::atoi(argv[2])));
    if (!save(document)) return 1;
    return ujoNetMgr_evaluateCaptive(0) == 0 ? 0 : 1;  // the check's outcome, as a check publishes it
}

int setInitError(int argc, char **argv) {
    if (argc != 3) return usage();
    rapidjson::Document document = load();
    put(document, "initError", rapidjson::Value(std::atoi(argv[2])));
    return save(document) ? 0 : 1;
}

void putLittleEndian(std::vector<uint8_t> &bytes, size_t offset, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

int publishUnified(int argc, char **argv) {
    if (argc < 6 || argc > 7) return usage();
    const auto event = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::string ssid = argv[4];
    const long size = argc == 7 ? std::atol(argv[6]) : UJO_NETMGR_UNIFIED_EVENT_SIZE;
    if (ssid.size() > UJO_NETMGR_UNIFIED_SSID_MAX || size <= 0 || size > 4096) return usage();
    std::vector<uint8_t> bytes(UJO_NETMGR_UNIFIED_EVENT_SIZE, 0);
    putLittleEndian(bytes, 0, std::atoi(argv[3]));
    const size_t record = UJO_NETMGR_UNIFIED_RECORD_OFFSET(event);
    std::copy(ssid.begin(), ssid.end(), bytes.begin() + record + UJO_NETMGR_UNIFIED_SSID_OFFSET);
    putLittleEndian(bytes, record + UJO_NETMGR_UNIFIED_AUTH_OFFSET, std::atoi(argv[5]));
    bytes.resize(static_cast<size_t>(size), 0);
    return publish(UJO_NETMGR_EVENT_GROUP_UNIFIED, event, bytes.data(), bytes.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "show") return show();
    if (command == "set") return setNetwork(argc, argv);
    if (command == "portal") return setPortal(argc, argv);
    if (command == "init-error") return setInitError(argc, argv);
    if (command == "unified") return publishUnified(argc, argv);
    return usage();
}
