/*
 * Defines the observer interface's destructor out of line, with default behaviour.
 */
#include "talkutil/CommsPowerResourceManagerObserverInterface.h"

namespace commsPackage {

CommsPowerResourceManagerObserverInterface::~CommsPowerResourceManagerObserverInterface() = default;

}  // namespace commsPackage
