/* The daemon object: starts the modules in their fixed order (discovery,
 * authentication, authorization), stops at the first that fails, and
 * destroys each module object before initialize returns (the modules live
 * on through their connectors). run() then holds the main thread. */
#ifndef DREMLD_DREMLD_H
#define DREMLD_DREMLD_H

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace devicefw {
namespace dreml {

// What the daemon needs of a module object: its start, 0 on success.
class DremlModule {
public:
    virtual ~DremlModule() = default;
    virtual int start() = 0;
};

class DremlD {
public:
    using Factory = std::function<std::unique_ptr<DremlModule>()>;
    // A module without a factory is not part of this build and is passed
    // over.
    struct Modules {
        Factory discovery;
        Factory authentication;
        Factory authorization;
    };

    explicit DremlD(Modules modules);
    ~DremlD();
    DremlD(const DremlD&) = delete;
    DremlD& operator=(const DremlD&) = delete;

    // 0 when every module started, else the failing module's status.
    int initialize();
    // Returns 0 once running is cleared, which nothing does after a good
    // start: the main thread stays here for the life of the process.
    int run();

private:
    Modules mModules;
    bool mRunning = false;
    std::mutex mLock;
    std::condition_variable mWakeup;
};

// The program entry's body: the exit code.
int dremlDMain(DremlD::Modules modules);

}  // namespace dreml
}  // namespace devicefw

#endif
