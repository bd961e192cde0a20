// dremld: the connected-device framework daemon. No arguments, no
// configuration file; the exit code is the status of a module that failed
// to start.
#include <memory>

#include "AuthorizationManager.h"
#include "DremlAuthn.h"
#include "DremlD.h"
#include "DremlDGlobals.h"
#include "DremlDiscoveryD.h"

int main() {
    using namespace devicefw::dreml;
    DremlD::Modules modules;
    modules.discovery = [] { return std::make_unique<DremlDiscoveryD>(); };
    modules.authentication = [] { return std::make_unique<DremlAuthnD>(); };
    modules.authorization = [] { return std::make_unique<DremlAuthzD>(); };
    const int status = dremlDMain(std::move(modules));
    // The loopers' threads run from program start: work still queued on
    // them (a module's start-up step) must not run while the process's
    // static objects, the loggers it writes to among them, are destroyed.
    for (std::shared_ptr<Looper>* looper : {&gDiscoveryLooper, &gAuthenticationLooper}) {
        (*looper)->quitSafely();
        looper->reset();
    }
    return status;
}
