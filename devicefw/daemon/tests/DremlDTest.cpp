// The daemon's entry in a child process: the modules start in their order,
// the first failure ends the start with its status as the exit code, and
// every module object is destroyed, in reverse order, before initialize
// returns.
//
// The child is this test program run afresh: the process-wide loopers'
// threads run from program start, and a forked copy of this process that
// allocates could wait for ever on a lock one of them held at the fork.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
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

using port::testing::Child;
using port::testing::LogFile;
using port::testing::spawnSelf;

// The child's arguments: the flag, the log file, then the three modules'
// start statuses.
constexpr const char* kMainFlag = "--dremld-main";    // runs dremlDMain
constexpr const char* kStartFlag = "--dremld-start";  // initializes, logs the status, runs
// Long enough for a program to start on a busy machine.
constexpr std::chrono::milliseconds kChildWait{30000};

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

DremlD::Modules modulesOf(char** statuses) {
    return {module("discovery", std::atoi(statuses[0])), module("authentication", std::atoi(statuses[1])),
            module("authorization", std::atoi(statuses[2]))};
}

// The child's part; run() returns only on a shutdown, which nothing sends.
int runChild(const char* flag, const std::string& file, char** statuses) {
    LogFile log(file);
    ujoLog_setLevel(0);
    if (std::strcmp(flag, kMainFlag) == 0) {
        // _exit: the program's own main stops the loopers before the
        // process's static objects go; that is not what is tested here.
        _exit(dremlDMain(modulesOf(statuses)));
    }
    DremlD daemon(modulesOf(statuses));
    kModuleLogger.i("%s:status=%d", "initialized", daemon.initialize());
    daemon.run();
    kModuleLogger.i("%s:ended", "run");  // never reached
    _exit(1);
}

Child spawnChild(const char* flag, const std::string& file, const std::vector<std::string>& statuses) {
    std::vector<std::string> args{flag, file};
    args.insert(args.end(), statuses.begin(), statuses.end());
    return spawnSelf(args);
}

// The lines of the daemon and its modules, in order, without their level.
std::vector<std::string> daemonLines(const std::string& file) {
    std::vector<std::string> lines;
    for (const auto& line : LogFile::read(file)) {
        const std::string text = line.substr(line.find(' ') + 1);
        if (text.rfind("Dreml:DremlD", 0) == 0 || text.rfind("Dreml:TestModule", 0) == 0) {
            lines.push_back(text);
        }
    }
    return lines;
}

TEST(DremlDTest, AFailingStartExitsWithItsStatusAndTearsTheModulesDownInOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> statuses;
        int code;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"discovery fails",
         {"3", "0", "0"},
         3,
         {"Dreml:DremlDMain main:main", "Dreml:DremlD initialize:msg=initializeDremlD",
          "Dreml:TestModule discovery:created", "Dreml:TestModule discovery:started",
          "Dreml:DremlD initialize:msg=failedToInitializeDremlDiscovery, error=3",
          "Dreml:TestModule discovery:destroyed", "Dreml:DremlDMain main:msg=failedToInitializeDremlD, error=3",
          "Dreml:DremlD ~DremlD:msg=daemonShuttingDown"}},
        {"authentication fails",
         {"0", "5", "0"},
         5,
         {"Dreml:DremlDMain main:main", "Dreml:DremlD initialize:msg=initializeDremlD",
          "Dreml:TestModule discovery:created", "Dreml:TestModule discovery:started",
          "Dreml:TestModule authentication:created", "Dreml:TestModule authentication:started",
          "Dreml:DremlD initialize:msg=failedToInitializeDremlAuthn, error=5",
          "Dreml:TestModule authentication:destroyed", "Dreml:TestModule discovery:destroyed",
          "Dreml:DremlDMain main:msg=failedToInitializeDremlD, error=5",
          "Dreml:DremlD ~DremlD:msg=daemonShuttingDown"}},
        {"authorization fails",
         {"0", "0", "13"},
         13,
         {"Dreml:DremlDMain main:main", "Dreml:DremlD initialize:msg=initializeDremlD",
          "Dreml:TestModule discovery:created", "Dreml:TestModule discovery:started",
          "Dreml:TestModule authentication:created", "Dreml:TestModule authentication:started",
          "Dreml:TestModule authorization:created", "Dreml:TestModule authorization:started",
          "Dreml:DremlD initialize:msg=failedToInitializeDremlAuthz, error=13",
          "Dreml:TestModule authorization:destroyed", "Dreml:TestModule authentication:destroyed",
          "Dreml:TestModule discovery:destroyed", "Dreml:DremlDMain main:msg=failedToInitializeDremlD, error=13",
          "Dreml:DremlD ~DremlD:msg=daemonShuttingDown"}},
    };
    port::testing::TempRoot root("dremld");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string file = root.path() + "/" + test.statuses[0] + test.statuses[1] + test.statuses[2] + ".log";
        Child child = spawnChild(kMainFlag, file, test.statuses);
        EXPECT_EQ(child.wait(kChildWait), test.code) << LogFile::dump(file);
        EXPECT_EQ(daemonLines(file), test.lines) << LogFile::dump(file);
    }
}

TEST(DremlDTest, AGoodStartDestroysTheModuleObjectsAndHoldsTheMainThread) {
    // run() never returns: the test ends the child once initialize has
    // logged its end.
    port::testing::TempRoot root("dremld");
    const std::string file = root.path() + "/child.log";
    Child child = spawnChild(kStartFlag, file, {"0", "0", "0"});
    ASSERT_TRUE(LogFile::has(file, {"initialized:status=0"}, kChildWait)) << LogFile::dump(file);
    EXPECT_FALSE(child.ended());
    child.kill();
    EXPECT_EQ(daemonLines(file), (std::vector<std::string>{
                                     "Dreml:DremlD initialize:msg=initializeDremlD", "Dreml:TestModule discovery:created",
                                     "Dreml:TestModule discovery:started", "Dreml:TestModule authentication:created",
                                     "Dreml:TestModule authentication:started", "Dreml:TestModule authorization:created",
                                     "Dreml:TestModule authorization:started", "Dreml:TestModule authorization:destroyed",
                                     "Dreml:TestModule authentication:destroyed", "Dreml:TestModule discovery:destroyed",
                                     "Dreml:TestModule initialized:status=0"}))
        << LogFile::dump(file);
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw

int main(int argc, char** argv) {
    using namespace devicefw::dreml;
    if (argc == 6 && (std::strcmp(argv[1], kMainFlag) == 0 || std::strcmp(argv[1], kStartFlag) == 0)) {
        return runChild(argv[1], argv[2], argv + 3);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
