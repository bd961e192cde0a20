#include "DremlD.h"

#include "DremlDGlobals.h"

namespace devicefw {
namespace dreml {

namespace {

constexpr int kOk = 0;

// Creates and starts one module; the object is the caller's to destroy.
int startModule(const DremlD::Factory& factory, std::unique_ptr<DremlModule>& module, const char* failure) {
    if (!factory) {
        return kOk;
    }
    module = factory();
    const int status = module ? module->start() : kOk;
    if (status != kOk) {
        gDremlDLogger.e(failure, "initialize", status);
    }
    return status;
}

}  // namespace

DremlD::DremlD(Modules modules) : mModules(std::move(modules)) {}

DremlD::~DremlD() {
    gDremlDLogger.i("%s:msg=daemonShuttingDown", "~DremlD");
}

int DremlD::initialize() {
    gDremlDLogger.i("%s:msg=initializeDremlD", "initialize");
    // Declared in creation order: they go in the reverse order.
    std::unique_ptr<DremlModule> discovery;
    std::unique_ptr<DremlModule> authentication;
    std::unique_ptr<DremlModule> authorization;
    int status = startModule(mModules.discovery, discovery, "%s:msg=failedToInitializeDremlDiscovery, error=%d");
    if (status == kOk) {
        status = startModule(mModules.authentication, authentication, "%s:msg=failedToInitializeDremlAuthn, error=%d");
    }
    if (status == kOk) {
        status = startModule(mModules.authorization, authorization, "%s:msg=failedToInitializeDremlAuthz, error=%d");
        authorization.reset();
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        mRunning = status == kOk;
    }
    mWakeup.notify_all();
    authentication.reset();
    discovery.reset();
    return status;
}

int DremlD::run() {
    std::unique_lock<std::mutex> lock(mLock);
    mWakeup.wait(lock, [this] { return !mRunning; });
    gDremlDLogger.i("%s:msg=rcvdShutdownNotification", "run");
    return kOk;
}

int dremlDMain(DremlD::Modules modules) {
    gDremlDMainLogger.i("%s:main", "main");
    auto daemon = std::make_unique<DremlD>(std::move(modules));
    int status = daemon->initialize();
    if (status != kOk) {
        gDremlDMainLogger.e("%s:msg=failedToInitializeDremlD, error=%d", "main", status);
    } else {
        status = daemon->run();
        if (status != kOk) {
            gDremlDMainLogger.e("%s:msg=failedToRunDremlD, error=%d", "main", status);
        }
    }
    daemon.reset();
    return status;
}

}  // namespace dreml
}  // namespace devicefw
