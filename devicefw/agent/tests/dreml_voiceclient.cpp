// A voice client for the connected-device cross-process tests: the
// capability agent's handler on a router under "com.corvane.vantor" on the
// session's system bus, its messages going to a cloud that prints each
// event as a line "event <json>" and answers with the status the test set.
// Standard input: "status <number>" sets the answer; "directive <namespace>
// <name> <correlation token or -> <json>" hands the handler a directive.
// Prints "ready" once the handler serves.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include <vantorcommon/MipcIPCTransport.h>
#include <vantorcommon/nanopb/NPBSerializer.h>
#include <vantorutil/MipcWrapper.h>

#include "clientsdk/Storage.h"
#include "clientsdk/core/CustomerData.h"
#include "ocsdkDremlCA/DremlHandler.h"
#include "orlincomm/DremlRemoteCalls.h"

namespace {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
namespace ipc = orlinClientSDK::qvxShared::ipc;
using orlinClientSDK::certifiedSender::CertifiedSender;
using orlinClientSDK::ocsdkDremlCA::DremlHandler;
using orlinClientSDK::qvxCommon::qvx::MessageRequest;
using orlinClientSDK::qvxCommon::qvx::QVXDirective;
using orlinClientSDK::qvxCommon::qvx::QVXMessageHeader;
using Status = MessageRequest::Status;

std::mutex gOut;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::cout << line << std::endl;
}

class Cloud : public sdk::QVXConnectionManagerInterface {
public:
    void sendMessage(std::shared_ptr<MessageRequest> request) override {
        std::string json = request->getJsonContent();
        for (char& c : json) {
            if (c == '\n') c = ' ';
        }
        say("event " + json);
        request->sendCompleted(static_cast<Status>(status.load()));
    }
    void setQVXGateway(const std::string&) override {}
    void enable() override {}
    void disable() override {}
    bool isEnabled() override { return true; }
    bool isConnected() const override { return true; }
    void addConnectionStatusObserver(std::shared_ptr<sdk::ConnectionStatusObserverInterface> observer) override {
        observer->onConnectionStatusChanged(sdk::ConnectionStatusObserverInterface::Status::CONNECTED,
                                            sdk::ConnectionStatusObserverInterface::ChangedReason::SUCCESS);
    }
    void removeConnectionStatusObserver(std::shared_ptr<sdk::ConnectionStatusObserverInterface>) override {}
    std::atomic<int> status{static_cast<int>(Status::SUCCESS)};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: dreml_voiceclient <folder>" << std::endl;
        return 2;
    }
    const std::string folder = argv[1];
    auto mipc = corvane::util::MipcWrapper::create(orlincomm::kVoiceClientServiceName);
    if (!mipc) {
        std::cerr << "no bus" << std::endl;
        return 1;
    }
    auto transport = corvane::vantor::common::MipcIPCTransport::create(mipc);
    auto router = ipc::IPCRouterInterface::create(orlincomm::kVoiceClientServiceName,
                                                  std::make_shared<corvane::vantor::common::nanopb::NPBSerializer>(),
                                                  transport);
    transport->setIPCMessageHandler(router);
    auto cloud = std::make_shared<Cloud>();
    auto certified = CertifiedSender::create(
        cloud, cloud, std::make_shared<orlinClientSDK::storage::sqliteStorage::SQLiteMessageStorage>(folder + "/m.db"),
        orlinClientSDK::registrationManager::CustomerDataManagerFactory::createCustomerDataManagerInterface());
    auto handler = DremlHandler::create(router, cloud, cloud, certified);
    if (!handler) {
        std::cerr << "no handler" << std::endl;
        return 1;
    }
    say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "status") {
            int status = 1;
            words >> status;
            cloud->status = status;
            say("ok");
        } else if (command == "directive") {
            std::string nameSpace, name, token;
            words >> nameSpace >> name >> token;
            std::string json;
            std::getline(words, json);
            if (token == "-") token.clear();
            auto header = std::make_shared<QVXMessageHeader>(nameSpace, name, "msg-1", "", "", token, "3", "");
            auto directive = std::shared_ptr<QVXDirective>(QVXDirective::create(json, header, "{}", nullptr, "").release());
            say(handler->handleDirective(directive) ? "ok" : "refused");
        }
    }
    handler->shutdown();
    certified->shutdown();
    transport->setIPCMessageHandler(nullptr);
    router->shutdown();
    return 0;
}
