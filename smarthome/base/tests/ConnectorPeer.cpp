// A smart-home process for the connector tests: serves a few requests on
// the IPC connector under the service name given as its argument, and
// runs until its standard input closes or it is killed.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "hearthbase/MipcConnector.h"

using namespace smarthome;

namespace {

std::vector<char> bytes(const std::string& text) {
    return std::vector<char>(text.begin(), text.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    MipcConnector connector(argv[1]);
    std::atomic<int> bigCalls{0};
    connector.registerSyncRequestHandler("big", [&](const char* data, unsigned int size) {
        ++bigCalls;
        return std::vector<char>(std::strtoul(std::string(data, size).c_str(), nullptr, 10), 'b');
    });
    connector.registerSyncRequestHandler("bigCalls", [&](const char*, unsigned int) {
        return bytes(std::to_string(bigCalls.load()));
    });
    // Publishes the event named by the request, with the request as data,
    // in each of the three forms.
    connector.registerSyncRequestHandler("publish", [&](const char* data, unsigned int size) {
        const std::string name(data, size);
        connector.publishEvent(name + "_text", "data:" + name);  // string form
        connector.publishEvent(name + "_none");
        const std::string payload = "data:" + name;
        connector.publishEvent(name, payload.data(), static_cast<unsigned int>(payload.size()));
        return bytes("ok");
    });
    connector.registerAsyncRequestHandler("later", [](const char* data, unsigned int size, ResponseCallback respond,
                                                      const std::string&) {
        const std::string answer = "later:" + std::string(data, size);
        std::thread([respond, answer] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            respond(true, answer.data(), static_cast<unsigned int>(answer.size()));
        }).detach();
    });
    connector.registerAsyncRequestHandler("fail", [](const char*, unsigned int, ResponseCallback respond,
                                                     const std::string&) { respond(false, "nope", 4); });
    // Registered last: the name is on the bus from the start, so an answered
    // "echo" is how the tests know every other request is served too.
    connector.registerSyncRequestHandler("echo", [](const char* data, unsigned int size) {
        return bytes("echo:" + std::string(data, size));
    });
    char buffer[64];
    while (read(0, buffer, sizeof(buffer)) > 0) {
    }
    return 0;
}
