// ujo-qzplite: changes the stand-in registration by hand and tells the
// device through the event manager; sets the access token the voice
// service expects (no event: the token is read at every use).
//   ujo-qzplite register ACCOUNT [DEVICE_NAME] | deregister | state | token TEXT
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <ujo_eventmgr.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "port/json_depth.h"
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

// What is stored now, each member that is a text or the state; a missing
// or broken file gives nothing.
struct Stored {
    int state = UJO_QZPLITE_NOT_REGISTERED;
    std::string account, deviceName, accessToken;
};

Stored readStored() {
    Stored stored;
    std::ifstream in(port::path("/qzplite.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rapidjson::Document document;
    if (text.empty() || port::jsonTooDeep(text)) return stored;
    document.Parse(text.c_str(), text.size());
    if (document.HasParseError() || !document.IsObject()) return stored;
    const auto textOf = [&document](const char *key, std::string *out) {
        const auto member = document.FindMember(key);
        if (member != document.MemberEnd() && member->value.IsString()) *out = member->value.GetString();
    };
    if (document.HasMember("state") && document["state"].IsInt()) stored.state = document["state"].GetInt();
    textOf("account", &stored.account);
    textOf("deviceName", &stored.deviceName);
    textOf("accessToken", &stored.accessToken);
    return stored;
}

bool writeStored(const Stored &stored) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key("state");
    writer.Int(stored.state);
    writer.Key("account");
    writer.String(stored.account.c_str());
    writer.Key("deviceName");
    writer.String(stored.deviceName.c_str());
    if (!stored.accessToken.empty()) {
        writer.Key("accessToken");
        writer.String(stored.accessToken.c_str());
    }
    writer.EndObject();
    return port::replaceFile(port::path("/"), "qzplite.json", out.GetString(), out.GetSize(), 0600, false) == 0;
}

// The registration changes; the token stays.
bool writeRegistration(int state, const std::string &account, const std::string &deviceName) {
    Stored stored = readStored();
    stored.state = state;
    stored.account = account;
    stored.deviceName = deviceName;
    return writeStored(stored);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "state") {
        std::printf("%d\n", ujoQzplite_getRegistrationState());
        return 0;
    }
    if (command == "register" && (argc == 3 || argc == 4)) {
        if (!writeRegistration(UJO_QZPLITE_REGISTERED, argv[2], argc == 4 ? argv[3] : "")) return 1;
        return publish(UJO_QZPLITE_EVENT_REGISTERED) ? 0 : 1;
    }
    if (command == "deregister" && argc == 2) {
        if (!writeRegistration(UJO_QZPLITE_NOT_REGISTERED, "", "")) return 1;
        return publish(UJO_QZPLITE_EVENT_DEREGISTERED) ? 0 : 1;
    }
    if (command == "refresh" && argc == 2) return publish(UJO_QZPLITE_EVENT_TOKEN_REFRESHED) ? 0 : 1;
    if (command == "token" && argc == 3) {
        Stored stored = readStored();
        stored.accessToken = argv[2];
        return writeStored(stored) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: ujo-qzplite register ACCOUNT [DEVICE_NAME] | deregister | state | token TEXT | refresh\n");
    return 2;
}
