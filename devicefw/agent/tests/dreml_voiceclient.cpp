// A voice client for the connected-device cross-process tests: the
// capability agent and its handler on a router under "com.corvane.vantor"
// on the session's system bus, its events sent, and its directives
// received, over the SDK's connection to the test cloud. The test scripts
// the cloud's answers and pushes its directives itself.
// Arguments: <database of the certified sender> <cloud URL> <CA file>
// <token> <the device's endpoint id> (the CA file as the device names it).
// Prints "ready" once the handler serves, then "connected" once the link to
// the cloud is up.
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <vantorcommon/MipcIPCTransport.h>
#include <vantorcommon/nanopb/NPBSerializer.h>
#include <vantorutil/MipcWrapper.h>

#include "clientsdk/Configuration.h"
#include "clientsdk/Storage.h"
#include "clientsdk/cloud/teststack/CloudLink.h"
#include "clientsdk/core/CustomerData.h"
#include "clientsdk/core/DirectiveSequencer.h"
#include "ocsdkDremlCA/DremlCA.h"
#include "ocsdkDremlCA/DremlHandler.h"
#include "orlincomm/DremlRemoteCalls.h"

namespace {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
namespace ipc = orlinClientSDK::qvxShared::ipc;
namespace qvx = orlinClientSDK::qvxCommon::qvx;
using orlinClientSDK::certifiedSender::CertifiedSender;
using orlinClientSDK::ocsdkDremlCA::DremlCA;
using orlinClientSDK::ocsdkDremlCA::DremlHandler;

std::mutex gOut;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::cout << line << std::endl;
}

class ConnectedLine : public sdk::ConnectionStatusObserverInterface {
public:
    void onConnectionStatusChanged(Status status, ChangedReason) override {
        if (status == Status::CONNECTED) say("connected");
    }
};

bool configure(const std::string& caFile) {
    auto config = std::make_shared<std::istringstream>(R"({"ozl":{"caFile":")" + caFile + "\"}}");
    return orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::initialize({config});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: dreml_voiceclient <database> <cloud URL> <CA file> <token> <endpoint id>" << std::endl;
        return 2;
    }
    const std::string database = argv[1];
    if (!configure(argv[3])) {
        std::cerr << "bad configuration" << std::endl;
        return 1;
    }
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

    cloudteststack::CloudLinkOptions options;
    options.gateway = argv[2];
    options.token = argv[4];
    options.statusObservers = {std::make_shared<ConnectedLine>()};
    cloudteststack::CloudLink link(std::move(options));
    auto manager = link.manager;
    auto exceptionSender = qvx::ExceptionEncounteredSender::createExceptionEncounteredSenderInterface(manager);
    std::shared_ptr<sdk::DirectiveSequencerInterface> sequencer = qvx::DirectiveSequencer::create(exceptionSender);
    auto interpreter = std::make_shared<qvx::MessageInterpreter>(exceptionSender, sequencer, link.attachments);
    manager->addMessageObserver(interpreter);

    auto certified = CertifiedSender::create(
        manager, manager,
        std::make_shared<orlinClientSDK::storage::sqliteStorage::SQLiteMessageStorage>(database),
        orlinClientSDK::registrationManager::CustomerDataManagerFactory::createCustomerDataManagerInterface());
    auto handler = certified ? DremlHandler::create(router, manager, manager, certified) : nullptr;
    auto agent = handler ? DremlCA::create(handler, exceptionSender, argv[5]) : nullptr;
    if (!agent || !sequencer->addDirectiveHandler(agent)) {
        std::cerr << "no agent" << std::endl;
        return 1;
    }
    say("ready");
    manager->enable();
    // Runs until the test closes standard input.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    manager->disable();
    sequencer->shutdown();
    agent->shutdown();
    handler->shutdown();
    certified->shutdown();
    manager->shutdown();
    transport->setIPCMessageHandler(nullptr);
    router->shutdown();
    return 0;
}
