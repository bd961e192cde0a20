/* A bridge stand-in for the daemon's module tests: records what is sent
 * and registered and lets the test answer, push directives, reset the
 * bridge and report the cloud link. An endpoint registration is answered at
 * once with registrationCode. */
#ifndef DREMLD_TESTS_FAKE_BRIDGE_H
#define DREMLD_TESTS_FAKE_BRIDGE_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "orlincomm/OrlinComm.h"

namespace devicefw {
namespace dreml {
namespace fakes {

using orlincomm::OrlinEvent;
using orlincomm::OrlinEventResult;

// Stands in for the bridge by keeping every callback the module hands over in a public field, so
// the test decides when an answer, directive, reset or connectivity change arrives by calling it.
// Events and endpoint updates queue up in sent in call order, and registrations keep their
// configuration and event at matching indexes. The methods that touch these records hold mutex,
// because modules may call from their own threads; a test reading the fields while a module runs
// needs the same lock. Only connected is read without it, being atomic.
class FakeBridge : public orlincomm::OrlinComm {
public:
    struct Sent {
        OrlinEvent event;
        orlincomm::EventResultCallback callback;
        std::shared_ptr<orlincomm::EndptModificationData> modification;
    };
    bool initialize() override { return false; }
    // Each call counts, refused or not. With refuseInits at 2, the first two calls return false
    // and the third returns initResult, by which time initCalls is 3.
    bool initialize(const std::string& name, std::chrono::seconds) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++initCalls;
        if (refuseInits > 0) {
            --refuseInits;
            return false;
        }
        return initResult;
    }
    bool updateEndpoint(const OrlinEvent& event, std::shared_ptr<orlincomm::EndptModificationData> data,
                        orlincomm::EventResultCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({event, callback, data});
        return true;
    }
    // A refused event leaves no entry in sent and its callback is not called. updateEndpoint does
    // not look at refuseSend.
    bool sendEvent(const OrlinEvent& event, orlincomm::EventResultCallback callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (refuseSend) {
            return false;
        }
        sent.push_back({event, callback, nullptr});
        return true;
    }
    // Takes no lock itself, since the overload it calls locks the non-recursive mutex. The stored
    // callback is empty, so a test must check it before answering.
    bool sendEvent(const OrlinEvent& event) override { return sendEvent(event, nullptr); }
    bool registerEndpoint(const OrlinEvent& event, const orlincomm::EndpointConfig& config,
                          const std::vector<orlincomm::DirectiveConfig>& directives,
                          orlincomm::RegistrationCallback onRegistered,
                          orlincomm::DirectiveCallback onDirective) override {
        std::lock_guard<std::mutex> lock(mutex);
        registrations.push_back(config);
        registrationEvents.push_back(event);
        directiveConfigs = directives;
        directive = onDirective;
        // Runs inside this call with mutex still held, so the callback must not call back into a
        // locking method of the bridge. The directive callback is already stored by then.
        onRegistered(OrlinEventResult(registrationCode, false), config.getEndpointId());
        return true;
    }
    // Two modules of one test may register from their own threads at once.
    void registerResetHandler(const std::string&, std::function<void()> callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        reset = callback;
    }
    bool isOrlinConnected() override { return connected; }
    void registerForOrlinConnectivity(std::function<void(bool)> callback) override {
        std::lock_guard<std::mutex> lock(mutex);
        connectivity = callback;
    }
    bool registerForDirectives(const std::string&, const std::string&, orlincomm::DirectiveCallback) override {
        return false;
    }

    std::mutex mutex;
    bool initResult = true;
    int refuseInits = 0;  // the next ones refused
    std::atomic<bool> connected{true};
    std::function<void(bool)> connectivity;
    int initCalls = 0;
    bool refuseSend = false;
    int32_t registrationCode = 1;
    std::vector<Sent> sent;
    std::vector<orlincomm::EndpointConfig> registrations;
    std::vector<OrlinEvent> registrationEvents;
    std::vector<orlincomm::DirectiveConfig> directiveConfigs;
    orlincomm::DirectiveCallback directive;
    std::function<void()> reset;
};

}  // namespace fakes
}  // namespace dreml
}  // namespace devicefw

#endif
