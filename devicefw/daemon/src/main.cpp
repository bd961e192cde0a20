// dremld: the connected-device framework daemon. No arguments, no
// configuration file; the exit code is the status of a module that failed
// to start.
#include <memory>

#include "AuthorizationManager.h"
#include "DremlAuthn.h"
#include "DremlD.h"
#include "DremlDiscoveryD.h"

int main() {
    using namespace devicefw::dreml;
    DremlD::Modules modules;
    modules.discovery = [] { return std::make_unique<DremlDiscoveryD>(); };
    modules.authentication = [] { return std::make_unique<DremlAuthnD>(); };
    modules.authorization = [] { return std::make_unique<DremlAuthzD>(); };
    return dremlDMain(std::move(modules));
}
