/* The commissionable capability: through it a client of the bus asks a
 * device's adapter to open a commissioning window, so that another
 * controller can be paired with the device. Its common properties and its
 * bus schema. */
#ifndef TRAITKIT_COMMISSIONABLE_CAPABILITY_H
#define TRAITKIT_COMMISSIONABLE_CAPABILITY_H

#include <memory>
#include <string>

#include "hearthbase/JsonValue.h"
#include "traitkit/CommonCapabilityProperties.h"
#include "traitkit/Schema.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT CommissionableCapability {
public:
    static constexpr const char* kReportCommissioningInformation = "ReportCommissioningInformation";

    class TRAITKIT_EXPORT Property {
    public:
        // "Orlin.Commissionable" 1.0, nothing supported, neither reported
        // proactively nor retrievable.
        Property();
        std::unique_ptr<JsonDocument> getJsonObject() const;
        std::string toString() const;

    private:
        std::shared_ptr<OrlinCapabilityCommonProperties> mCommonProperties;
    };

    CommissionableCapability() = default;
    virtual ~CommissionableCapability();

    static Schema getSchema();
    const Property& getProperty() const { return mProperty; }

private:
    Property mProperty;
};

}  // namespace smarthome

#endif
