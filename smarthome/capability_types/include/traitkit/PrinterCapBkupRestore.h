/* The backup object of a printer: no state, the common properties (with
 * the printer's configuration) in the "CAP_PRINTER_CONTROLLER" table. */
#ifndef TRAITKIT_PRINTER_CAP_BKUP_RESTORE_H
#define TRAITKIT_PRINTER_CAP_BKUP_RESTORE_H

#include <memory>
#include <string>

#include "traitkit/CapBkupRestore.h"
#include "traitkit/CommonCapabilityPropertiesBkupRestore.h"
#include "traitkit/PrinterControllerCapability.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT PrinterCapBkupRestore : public CapBkupRestore {
public:
    PrinterCapBkupRestore(Capability::Protocol protocol, const std::string& label);
    ~PrinterCapBkupRestore() override;

    void setCapability(std::shared_ptr<PrinterControllerCapability> capability);

    // Nothing to store: true once a capability is set.
    bool restoreState() override;
    bool backupState() override;
    bool restoreProperty() override;
    bool backupProperty() override;

    // The stored property; one with an empty configuration when nothing, or
    // no configuration, is stored.
    std::unique_ptr<PrinterControllerCapability::Property> getBackedUpProperty();

private:
    std::shared_ptr<PrinterControllerCapability> mCapability;
    std::unique_ptr<OrlinCapabilityCommonPropertiesBkupRestore> mCommonPropsBkupRestore;
};

}  // namespace smarthome

#endif
