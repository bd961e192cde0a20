/* The daemon's bridge to the voice client: events go out through the
 * capability agent inside the voice client, directives and event results
 * come back from it, all as router calls over the daemon's D-Bus property
 * service. One process-wide instance, shared by every module. */
#ifndef ORLINCOMM_ORLIN_COMM_H
#define ORLINCOMM_ORLIN_COMM_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dremlorlinlink_export.h"
#include "orlincomm/OrlinCommTypes.h"

namespace orlincomm {

using EventResultCallback = std::function<void(OrlinEventResult)>;
using DirectiveCallback = std::function<void(OrlinDirective)>;
using RegistrationCallback = std::function<void(OrlinEventResult, std::string)>;

class DREMLORLINLINK_EXPORT OrlinComm {
public:
    // The single instance, made on first use; lives until process exit.
    static OrlinComm& getImpl();

    virtual ~OrlinComm() = default;

    // Refused: a daemon must name itself.
    virtual bool initialize() = 0;
    // Opens the daemon's IPC service daemonName and, with a non-zero
    // time-out, polls the agent every 5 s until it is ready or the time is
    // up; with zero asks once. True once the agent answered ready.
    virtual bool initialize(const std::string& daemonName, std::chrono::seconds timeout) = 0;
    virtual bool updateEndpoint(const OrlinEvent& event, std::shared_ptr<EndptModificationData> modificationData,
                                EventResultCallback callback) = 0;
    // Hands the event to the agent; the callback gets its result later.
    virtual bool sendEvent(const OrlinEvent& event, EventResultCallback callback) = 0;
    virtual bool sendEvent(const OrlinEvent& event) = 0;
    virtual bool registerEndpoint(const OrlinEvent& event, const EndpointConfig& endpointConfig,
                                  const std::vector<DirectiveConfig>& directiveConfigs,
                                  RegistrationCallback registrationCallback, DirectiveCallback directiveCallback) = 0;
    virtual void registerResetHandler(const std::string& name, std::function<void()> callback) = 0;
    virtual bool isOrlinConnected() = 0;
    virtual void registerForOrlinConnectivity(std::function<void(bool)> callback) = 0;
    // One callback per namespace and name; a second is refused.
    virtual bool registerForDirectives(const std::string& nameSpace, const std::string& name,
                                       DirectiveCallback callback) = 0;
};

}  // namespace orlincomm

#endif
