// The daemon's entry in a child process: the modules start in their order,
// the first failure ends the start with its status as the exit code, and
// every module object is destroyed, in reverse order, before initialize
// returns.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DremlD.h"
#include "dreml/DremlLogger.h"
#include "port/testing/child.h"

namespace devicefw {
namespace dreml {
namespace {

using port::testing::ChildLog;
using port::testing::runChildWithLog;

const DremlLogger kModuleLogger({"TestModule"});

class ScriptedModule : public DremlModule {
public:
    ScriptedModule(std::string name, int status) : mName(std::move(name)), mStatus(status) {
        kModuleLogger.i("%s:created", mName.c_str());
    }
    ~ScriptedModule() override { kModuleLogger.i("%s:destroyed", mName.c_str()); }
    int start() override {
        kModuleLogger.i("%s:started", mName.c_str());
        return mStatus;
    }

private:
    std::string mName;
    int mStatus;
};

DremlD::Factory module(const char* name, int status) {
    return [=] { return std::make_unique<ScriptedModule>(name, status); };
}

// The lines of the daemon and its modules, in order.
std::vector<std::string> daemonLines(const ChildLog& log) {
    std::vector<std::string> lines;
    for (const auto& line : log.lines) {
        if (line.rfind("Dreml:DremlD", 0) == 0 || line.rfind("Dreml:TestModule", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(DremlDTest, AFailingStartExitsWithItsStatusAndTearsTheModulesDownInOrder) {
    struct Case {
        const char* what;
        DremlD::Modules modules;
        int code;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"discovery fails",
         {module("discovery", 3), module("authentication", 0), module("authorization", 0)},
         3,
         {"Dreml:DremlDMain: main:main", "Dreml:DremlD: initialize:msg=initializeDremlD",
          "Dreml:TestModule: discovery:created", "Dreml:TestModule: discovery:started",
          "Dreml:DremlD: initialize:msg=failedToInitializeDremlDiscovery, error=3",
          "Dreml:TestModule: discovery:destroyed", "Dreml:DremlDMain: main:msg=failedToInitializeDremlD, error=3",
          "Dreml:DremlD: ~DremlD:msg=daemonShuttingDown"}},
        {"authentication fails",
         {module("discovery", 0), module("authentication", 5), module("authorization", 0)},
         5,
         {"Dreml:DremlDMain: main:main", "Dreml:DremlD: initialize:msg=initializeDremlD",
          "Dreml:TestModule: discovery:created", "Dreml:TestModule: discovery:started",
          "Dreml:TestModule: authentication:created", "Dreml:TestModule: authentication:started",
          "Dreml:DremlD: initialize:msg=failedToInitializeDremlAuthn, error=5",
          "Dreml:TestModule: authentication:destroyed", "Dreml:TestModule: discovery:destroyed",
          "Dreml:DremlDMain: main:msg=failedToInitializeDremlD, error=5",
          "Dreml:DremlD: ~DremlD:msg=daemonShuttingDown"}},
        {"authorization fails",
         {module("discovery", 0), module("authentication", 0), module("authorization", 13)},
         13,
         {"Dreml:DremlDMain: main:main", "Dreml:DremlD: initialize:msg=initializeDremlD",
          "Dreml:TestModule: discovery:created", "Dreml:TestModule: discovery:started",
          "Dreml:TestModule: authentication:created", "Dreml:TestModule: authentication:started",
          "Dreml:TestModule: authorization:created", "Dreml:TestModule: authorization:started",
          "Dreml:DremlD: initialize:msg=failedToInitializeDremlAuthz, error=13",
          "Dreml:TestModule: authorization:destroyed", "Dreml:TestModule: authentication:destroyed",
          "Dreml:TestModule: discovery:destroyed", "Dreml:DremlDMain: main:msg=failedToInitializeDremlD, error=13",
          "Dreml:DremlD: ~DremlD:msg=daemonShuttingDown"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const DremlD::Modules modules = test.modules;
        // _exit: the process-wide loopers' threads were not forked with the
        // child, so their destructors would wait for them.
        const ChildLog log = runChildWithLog([modules] { _exit(dremlDMain(modules)); });
        EXPECT_EQ(log.code, test.code) << log.dump();
        EXPECT_EQ(daemonLines(log), test.lines) << log.dump();
    }
}

TEST(DremlDTest, AGoodStartDestroysTheModuleObjectsAndHoldsTheMainThread) {
    // The child's main thread runs the entry; another thread records what
    // initialize left and ends the child, since run() never returns.
    const DremlD::Modules modules{module("discovery", 0), module("authentication", 0), module("authorization", 0)};
    const ChildLog log = runChildWithLog([modules] {
        DremlD daemon(modules);
        const int status = daemon.initialize();
        kModuleLogger.i("%s:status=%d", "initialized", status);
        std::thread([] {
            kModuleLogger.i("%s:running", "watcher");
            _exit(42);
        }).detach();
        daemon.run();
        kModuleLogger.i("%s:ended", "run");  // never reached
        _exit(1);
    });
    EXPECT_EQ(log.code, 42) << log.dump();
    EXPECT_EQ(daemonLines(log),
              (std::vector<std::string>{
                  "Dreml:DremlD: initialize:msg=initializeDremlD", "Dreml:TestModule: discovery:created",
                  "Dreml:TestModule: discovery:started", "Dreml:TestModule: authentication:created",
                  "Dreml:TestModule: authentication:started", "Dreml:TestModule: authorization:created",
                  "Dreml:TestModule: authorization:started", "Dreml:TestModule: authorization:destroyed",
                  "Dreml:TestModule: authentication:destroyed", "Dreml:TestModule: discovery:destroyed",
                  "Dreml:TestModule: initialized:status=0", "Dreml:TestModule: watcher:running"}))
        << log.dump();
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
