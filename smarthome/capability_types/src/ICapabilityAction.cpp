/*
 * Gives ICapabilityAction, a base of the device action interfaces, its defaulted destructor.
 */
#include "traitkit/ICapabilityAction.h"

namespace smarthome {

ICapabilityAction::~ICapabilityAction() = default;

}  // namespace smarthome
