// The integer instantiations of the single-value templates (battery level).
#include "traitkit/TemplateBackupRestore.h"
#include "traitkit/TemplateState.h"

namespace smarthome {

template class TemplateState<int>;
template class TemplateBackupRestore<int>;

}  // namespace smarthome
