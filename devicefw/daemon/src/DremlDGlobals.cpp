#include "DremlDGlobals.h"

namespace devicefw {
namespace dreml {

// One file, so the order of definition is the order of construction.
const DremlLogger gDremlDMainLogger({"DremlDMain"});
const DremlLogger gDremlDLogger({"DremlD"});
const DremlLogger gDremlDiscoveryDLogger({"DremlDiscoveryD"});
const DremlLogger gAdvertiseConnectorImplLogger({"AdvertiseConnectorImpl"});
const DremlLogger gDiscMgrLogger({"DiscMgr"});
const DremlLogger gDiscoveryConnectorImplLogger({"DiscoveryConnectorImpl"});
std::shared_ptr<Looper> gDiscoveryLooper = std::make_shared<Looper>();
const DremlLogger gCloudDiscExecutorLogger({"CloudDiscExecutor"});
const DremlLogger gIPAddrMonitorLogger({"IPAddrMonitor"});
const DremlLogger gIpAddrMonitorImplLogger({"IpAddrMonitorImpl"});
const DremlLogger gDiscoveryV3HelperLogger({"DiscoveryV3Helper"});
const DremlLogger gOrlinCommUtilsLogger({"OrlinCommUtils"});
const DremlLogger gDremlAuthnDLogger({"DremlAuthnD"});
const DremlLogger gAuthenticationConnectorImplLogger({"AuthenticationConnectorImpl"});
const DremlLogger gAuthnLogger({"Authn"});
std::shared_ptr<Looper> gAuthenticationLooper = std::make_shared<Looper>();
const DremlLogger gAuthnCertificateManagerImplLogger({"AuthnCertificateManagerImpl"});
const DremlLogger gCsrRequestLogger({"CsrRequest"});
const DremlLogger gAuthzDLogger({"AuthzD"});
const DremlLogger gAuthzMgrLogger({"AuthzMgr"});

}  // namespace dreml
}  // namespace devicefw
