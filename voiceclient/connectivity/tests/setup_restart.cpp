// The voice client's setup flow started again in a process of its own, as
// after the restart that installed a day-zero update. Lines on the input:
//   start <firstStartSinceBoot 0|1>   the start-up check
//   connected                         the cloud connects (twice)
// each answered by the collaborators' calls ("CALL <call>") and "DONE".
// Prints "READY" once made; ends with its input.
#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "SetupFakes.h"
#include "port/testing/eventually.h"
#include "vantorutil/MipcWrapper.h"
#include "vantorutil/VipcWrapper.h"

using namespace corvane::vantorApp;
using namespace corvane::vantorApp::setupfakes;

namespace {
struct NoBlocking : BlockModeSetterInterface {
    void setBlockMode(corvane::vantorApp::blocking::BlockCondition) override {}
};

void print(Calls& calls) {
    for (const auto& call : calls.take()) std::cout << "CALL " << call << "\n";
    std::cout << "DONE" << std::endl;
}
}  // namespace

int main() {
    auto vipc = corvane::util::VipcWrapper::getInstance("com.corvane.vantor");
    auto mipc = corvane::util::MipcWrapper::create("com.corvane.vantor");
    if (!vipc || !vipc->initServer(10) || !mipc) {
        std::cout << "FAILED" << std::endl;
        return 1;
    }
    Calls calls;
    auto arbitrator = std::make_shared<Arbitrator>(calls);
    auto updates = SoftwareUpdateController::create(vipc, corvane::util::ScheduledExecutor::create(),
                                                    std::make_shared<NoBlocking>(), arbitrator, 15,
                                                    std::chrono::milliseconds(500), std::make_shared<NoWaits>());
    auto manager = HeadlessSetupManager::create(vipc, mipc, arbitrator, updates, std::make_shared<Locale>(calls),
                                                std::make_shared<DeviceSetup>(calls), std::make_shared<Speaker>(calls),
                                                std::make_shared<Auth>());
    if (!updates || !manager) {
        std::cout << "FAILED" << std::endl;
        return 1;
    }
    auto observer = std::make_shared<StateObserver>(calls);
    manager->corvane::util::ObserverNotifier<SetupStateObserverInterface>::addObserver(observer);
    std::cout << "READY" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string verb;
        int first = 0;
        words >> verb >> first;
        if (verb == "start") {
            manager->checkSetupOnStartup(first != 0);
        } else if (verb == "connected") {
            using Status = HeadlessSetupManager::Status;
            using Reason = HeadlessSetupManager::ChangedReason;
            manager->onConnectionStatusChanged(Status::CONNECTED, Reason::SUCCESS);
            manager->onConnectionStatusChanged(Status::CONNECTED, Reason::SUCCESS);
            // The report runs on the manager's executor: waited for (bounded;
            // the test finds it missing when it does not come).
            port::testing::eventually([&] { return calls.has("deviceSetupComplete 1"); });
        }
        print(calls);
    }
    return 0;
}
