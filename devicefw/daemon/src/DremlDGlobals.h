/* The daemon's process-wide loggers and loopers: built before the entry
 * runs, in the order below, and gone after it returns. Both looper threads
 * run, idle, from program start. */
#ifndef DREMLD_DREMLD_GLOBALS_H
#define DREMLD_DREMLD_GLOBALS_H

#include <memory>

#include "dreml/DremlLogger.h"
#include "dreml/Looper.h"

namespace devicefw {
namespace dreml {

extern const DremlLogger gDremlDMainLogger;
extern const DremlLogger gDremlDLogger;
extern const DremlLogger gDremlDiscoveryDLogger;
extern const DremlLogger gAdvertiseConnectorImplLogger;
extern const DremlLogger gDiscMgrLogger;
extern const DremlLogger gDiscoveryConnectorImplLogger;
extern std::shared_ptr<Looper> gDiscoveryLooper;
extern const DremlLogger gCloudDiscExecutorLogger;
extern const DremlLogger gIPAddrMonitorLogger;
extern const DremlLogger gIpAddrMonitorImplLogger;
extern const DremlLogger gDiscoveryV3HelperLogger;
extern const DremlLogger gOrlinCommUtilsLogger;
extern const DremlLogger gDremlAuthnDLogger;
extern const DremlLogger gAuthenticationConnectorImplLogger;
extern const DremlLogger gAuthnLogger;
extern std::shared_ptr<Looper> gAuthenticationLooper;
extern const DremlLogger gAuthnCertificateManagerImplLogger;
extern const DremlLogger gCsrRequestLogger;
extern const DremlLogger gAuthzDLogger;
extern const DremlLogger gAuthzMgrLogger;

}  // namespace dreml
}  // namespace devicefw

#endif
