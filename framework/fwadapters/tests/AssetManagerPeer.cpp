// The asset manager as its own process, serving "com.corvane.stashd" over
// the socket IPC:
//   qzmd_asset_manager_peer <base directory> <CA file> <cloud URL> <token>
// Artifacts of key K are described by the cloud's file "K.json". Prints
// "READY" once it serves and ends when its standard input closes.
#include <iostream>
#include <sstream>
#include <string>

#include "AssetTestSupport.h"
#include "clientsdk/Configuration.h"
#include "clientsdk/assets/Manager.h"
#include "qzmd/VipcQzmdCommunicationHandler.h"

namespace {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
using namespace orlinClientSDK::ocsdkAssets;

class TokenDelegate : public sdk::AuthDelegateInterface {
public:
    explicit TokenDelegate(std::string token) : m_token(std::move(token)) {}
    void addAuthObserver(std::shared_ptr<sdk::AuthObserverInterface>) override {}
    void removeAuthObserver(std::shared_ptr<sdk::AuthObserverInterface>) override {}
    std::string getAuthToken() override { return m_token; }
    void onAuthFailure(const std::string&) override {}

private:
    std::string m_token;
};

void say(const std::string& line) {
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        say("USAGE");
        return 2;
    }
    const std::string base = argv[1], ca = argv[2], cloud = argv[3], token = argv[4];
    auto config = std::make_shared<std::istringstream>(R"({"ozl":{"caFile":")" + ca + "\"}}");
    orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode::initialize({config});
    auto wrapper = corvane::util::VipcWrapper::getInstance(corvane::qzmd::VipcQzmdCommunicationHandler::MANAGER_SERVICE);
    auto communication = corvane::qzmd::VipcQzmdCommunicationHandler::create(wrapper);
    auto auth = std::make_shared<TokenDelegate>(token);
    auto kivsClient = kivs::KivsClient::create(base + "/tmp", auth, nullptr,
                                               std::make_shared<assettest::FilesEndpoint>(cloud), nullptr,
                                               std::chrono::seconds(0));
    auto manager = manager::AssetManager::create(communication, kivsClient, base, auth,
                                                 manager::UrlAllowListWrapper::create({}, false));
    const char* failed = !wrapper                          ? "FAILED wrapper"
                         : !communication || !communication->isManagerSide() ? "FAILED communication"
                         : !manager                        ? "FAILED manager"
                         : !wrapper->initServer(10)        ? "FAILED server"
                                                           : nullptr;
    if (failed) {
        say(failed);
        return 1;
    }
    say("READY");
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    wrapper->deInitServer();
    manager.reset();
    return 0;
}
