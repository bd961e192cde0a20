/* What the adapter capability instance's sources share: the request handler
 * of the adapter object and the columns of the adapter table's rows. */
#ifndef TRAITKIT_ADAPTER_REQUEST_HANDLER_H
#define TRAITKIT_ADAPTER_REQUEST_HANDLER_H

#include <memory>
#include <string>

#include "palloxbus/api/Listeners.h"
#include "traitkit/AdapterCapabilityInstance.h"
#include "traitkit/CapDbRecord.h"

namespace smarthome {

// Takes the requests of other processes on the adapter object: checks
// their arguments and posts each accepted one to the instance's looper.
class AdapterCapabilityInstance::RequestHandlerImpl : public pallox::outreach::IRequestHandler {
public:
    explicit RequestHandlerImpl(AdapterCapabilityInstance* instance) : mInstance(instance) {}

    void onRequest(const std::string& name, const pallox::outreach::ObjectDictionary& arguments,
                   pallox::outreach::TimePoint time, const JsonValue& cause,
                   std::shared_ptr<pallox::outreach::IResponseRouter> router) override;

private:
    AdapterCapabilityInstance* mInstance;
};

namespace traitkit {

constexpr char INSTANCES_COLUMN[] = "CapabilityInstances";
constexpr char IDS_COLUMN[] = "CapabilityInstanceIds";
constexpr char LABEL_COLUMN[] = "ContainerLabel";

// The adapter table's data columns, with the key column when asked.
CapDbRecord adapterRowColumns(bool withLabel = false);

}  // namespace traitkit
}  // namespace smarthome

#endif
