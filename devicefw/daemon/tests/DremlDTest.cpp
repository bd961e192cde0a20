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
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_log.h"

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
    // The child runs the entry; run() never returns, so the test ends the
    // child once initialize has logged its end (a thread made in a forked
    // child of this threaded test could hang on a lock the fork copied).
    port::testing::TempRoot root("dremld");
    const std::string file = root.path() + "/child.log";
    const DremlD::Modules modules{module("discovery", 0), module("authentication", 0), module("authorization", 0)};
    port::testing::Child child([&] {
        port::testing::LogFile log(file);
        ujoLog_setLevel(0);
        DremlD daemon(modules);
        kModuleLogger.i("%s:status=%d", "initialized", daemon.initialize());
        daemon.run();
        kModuleLogger.i("%s:ended", "run");  // never reached
        _exit(1);
        return 1;
    });
    ASSERT_TRUE(port::testing::LogFile::has(file, {"initialized:status=0"})) << port::testing::LogFile::dump(file);
    EXPECT_FALSE(child.ended());
    child.kill();
    std::vector<std::string> lines;
    for (const auto& line : port::testing::LogFile::read(file)) {
        if (line.find("Dreml:DremlD") != std::string::npos || line.find("Dreml:TestModule") != std::string::npos) {
            lines.push_back(line.substr(line.find(' ') + 1));  // without the level
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Dreml:DremlD initialize:msg=initializeDremlD", "Dreml:TestModule discovery:created",
                         "Dreml:TestModule discovery:started", "Dreml:TestModule authentication:created",
                         "Dreml:TestModule authentication:started", "Dreml:TestModule authorization:created",
                         "Dreml:TestModule authorization:started", "Dreml:TestModule authorization:destroyed",
                         "Dreml:TestModule authentication:destroyed", "Dreml:TestModule discovery:destroyed",
                         "Dreml:TestModule initialized:status=0"}))
        << port::testing::LogFile::dump(file);
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
