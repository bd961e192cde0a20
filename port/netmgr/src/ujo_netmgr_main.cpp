// ujo-netmgr: scripts the stand-in network by hand.
//   ujo-netmgr set STATE IFTYPE IFNAME [IPV4] | show
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <ujo_eventmgr.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "port/port_fs.h"
#include "port/port_path.h"
#include "ujo_netmgr.h"

namespace {

std::mutex gMutex;
std::condition_variable gDone;
bool gDelivered = false;

void delivered(ujoEventMgr_eventParams_s *, void *) {
    std::lock_guard<std::mutex> lock(gMutex);
    gDelivered = true;
    gDone.notify_all();
}

bool publishState(int32_t state) {
    ujoEventMgr_publisherOptions_t options{};
    ujoEventMgr_setPublishNotifications(&delivered, nullptr, 1, &options);
    ujoEventMgr_publisherHandle_t handle = nullptr;
    if (ujoEventMgr_registerPublisherEx(UJO_NETMGR_EVENT_MODULE, &options, &handle) != 0) return false;
    ujoEventMgr_publishParams_t params{};
    ujoEventMgr_setPublishParams(&state, sizeof(state), &params);
    const bool sent =
            ujoEventMgr_publish(&handle, UJO_NETMGR_EVENT_GROUP_STATE, UJO_NETMGR_EVENT_STATE_CHANGED, &params) == 0;
    if (sent) {
        std::unique_lock<std::mutex> lock(gMutex);
        gDone.wait_for(lock, std::chrono::seconds(5), [] { return gDelivered; });
    }
    ujoEventMgr_deregisterPublisher(&handle);
    return sent;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "show") {
        int state = 0;
        ujoNetMgr_defaultInterface_t record{};
        ujoNetMgr_getNetworkState(0, &state);
        const int rc = ujoNetMgr_getDefaultInterface(&record);
        std::printf("state=%d interface=%d:%s\n", state, rc == 0 ? record.type : -1, record.name);
        return 0;
    }
    if (command != "set" || argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: ujo-netmgr set STATE IFTYPE IFNAME [IPV4] | show\n");
        return 2;
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key("state");
    writer.Int(std::atoi(argv[2]));
    writer.Key("interface");
    writer.StartObject();
    writer.Key("type");
    writer.Int(std::atoi(argv[3]));
    writer.Key("name");
    writer.String(argv[4]);
    writer.EndObject();
    if (argc == 6) {
        writer.Key("ipv4");
        writer.String(argv[5]);
    }
    writer.EndObject();
    const std::string folder = port::path("/netmgr");
    if (!port::makeFolders(folder) ||
        port::replaceFile(folder, "state.json", out.GetString(), out.GetSize(), 0644, false) != 0) {
        return 1;
    }
    return publishState(std::atoi(argv[2])) ? 0 : 1;
}
