// What the earcon provider is built with in tests: a socket-IPC wrapper
// whose events the test delivers, and an artifact factory with nothing.
#ifndef CHIMEBRIDGE_TESTS_PROVIDER_PEERS_H
#define CHIMEBRIDGE_TESTS_PROVIDER_PEERS_H

#include "clientsdk/assets/Client.h"
#include "vantorutil/VipcPayload.h"
#include "vantorutil/VipcWrapper.h"

#include <memory>
#include <string>
#include <vector>

namespace chimebridgetest {

// The voice client's side of the subscription: the test delivers its events.
class FakeVipc : public corvane::util::VipcWrapper {
public:
    FakeVipc() : VipcWrapper("com.test.earcons", corvane::ujoEventMgrDefs::COM_CORVANE_VANTOR) {}
    bool subscribe(const std::string& publisher, const std::string& eventName, EventCallback callback) override {
        subscriptions.push_back(publisher + "/" + eventName);
        if (refuse) return false;
        this->callback = std::move(callback);
        return true;
    }
    bool unsubscribe(const std::string& publisher, const std::string& eventName) override {
        unsubscribed.push_back(publisher + "/" + eventName);
        return true;
    }
    void deliver(const std::string& eventName, const std::vector<std::string>& strings) {
        corvane::util::VipcPayload payload("com.corvane.vantor");
        for (const auto& s : strings) payload.addStringParam(s);
        callback(eventName, payload, nullptr);
    }
    bool refuse = false;
    EventCallback callback;
    std::vector<std::string> subscriptions;
    std::vector<std::string> unsubscribed;
};

class NoArtifacts : public orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperFactoryInterface {
public:
    using Wrapper = orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactWrapperInterface;
    using Request = orlinClientSDK::ocsdkAssets::commonInterfaces::ArtifactRequest;
    std::shared_ptr<Wrapper> createArtifactWrapper(std::shared_ptr<Request>) override { return nullptr; }
    std::shared_ptr<Wrapper> createArtifactWrapper(
        std::shared_ptr<Request>,
        std::weak_ptr<orlinClientSDK::ocsdkAssets::clientInterfaces::ArtifactUpdateValidatorInterface>) override {
        return nullptr;
    }
};

}  // namespace chimebridgetest

#endif
