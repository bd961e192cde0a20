// ujo-qzplite: changes the stand-in registration by hand and tells the
// device through the event manager.
//   ujo-qzplite register ACCOUNT [DEVICE_NAME] | deregister | state
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <ujo_eventmgr.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "port/port_fs.h"
#include "port/port_path.h"
#include "ujo_qzplite.h"

namespace {

std::mutex gMutex;
std::condition_variable gDone;
bool gDelivered = false;

void delivered(ujoEventMgr_eventParams_s *, void *) {
    std::lock_guard<std::mutex> lock(gMutex);
    gDelivered = true;
    gDone.notify_all();
}

// Publishes one registration event and waits until it has gone out.
bool publish(uint32_t event) {
    ujoEventMgr_publisherOptions_t options{};
    ujoEventMgr_setPublishNotifications(&delivered, nullptr, 1, &options);
    ujoEventMgr_publisherHandle_t handle = nullptr;
    if (ujoEventMgr_registerPublisherEx(UJO_QZPLITE_EVENT_MODULE, &options, &handle) != 0) return false;
    const bool sent = ujoEventMgr_publish(&handle, UJO_QZPLITE_EVENT_GROUP, event, nullptr) == 0;
    if (sent) {
        std::unique_lock<std::mutex> lock(gMutex);
        gDone.wait_for(lock, std::chrono::seconds(5), [] { return gDelivered; });
    }
    ujoEventMgr_deregisterPublisher(&handle);
    return sent;
}

bool writeState(int state, const std::string &account, const std::string &deviceName) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key("state");
    writer.Int(state);
    writer.Key("account");
    writer.String(account.c_str());
    writer.Key("deviceName");
    writer.String(deviceName.c_str());
    writer.EndObject();
    return port::replaceFile(port::path("/"), "qzplite.json", out.GetString(), out.GetSize(), 0600, false) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "state") {
        std::printf("%d\n", ujoQzplite_getRegistrationState());
        return 0;
    }
    if (command == "register" && (argc == 3 || argc == 4)) {
        if (!writeState(UJO_QZPLITE_REGISTERED, argv[2], argc == 4 ? argv[3] : "")) return 1;
        return publish(UJO_QZPLITE_EVENT_REGISTERED) ? 0 : 1;
    }
    if (command == "deregister" && argc == 2) {
        if (!writeState(UJO_QZPLITE_NOT_REGISTERED, "", "")) return 1;
        return publish(UJO_QZPLITE_EVENT_DEREGISTERED) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: ujo-qzplite register ACCOUNT [DEVICE_NAME] | deregister | state\n");
    return 2;
}
