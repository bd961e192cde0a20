// The operations of the front end whose blocks and state are not built yet
// answer as a front end configured without those blocks: nothing happens and
// the neutral value (0, null, false) comes back. The slots that exist only
// for the order answer their fixed constants.
#include "generic_afe.h"

namespace voxdsp {

void GenericAFE::emptySlot15(...) { }
void GenericAFE::emptySlot16(...) { }
int GenericAFE::emptySlot19(...) { return 0; }
int GenericAFE::emptySlot20(...) { return 0; }
int GenericAFE::emptySlot21(...) { return 0; }
void GenericAFE::emptySlot26(...) { }
void GenericAFE::emptySlot97(...) { }
void GenericAFE::emptySlot98(...) { }
void GenericAFE::emptySlot99(...) { }
void GenericAFE::emptySlot100(...) { }
void GenericAFE::emptySlot101(...) { }
void GenericAFE::emptySlot104(...) { }
void GenericAFE::emptySlot109(...) { }
int GenericAFE::emptySlot110(...) { return 1; }
void GenericAFE::emptySlot112(...) { }
void GenericAFE::emptySlot120(...) { }
int GenericAFE::emptySlot123(...) { return -1; }
int GenericAFE::emptySlot124(...) { return 0; }
int GenericAFE::emptySlot125(...) { return -1; }
void GenericAFE::emptySlot126(...) { }
int GenericAFE::emptySlot134(...) { return 0; }
int GenericAFE::emptySlot136(...) { return 0; }
int GenericAFE::emptySlot140(...) { return 0; }
int GenericAFE::emptySlot141(...) { return 0; }
void GenericAFE::emptySlot143(...) { }
void GenericAFE::emptySlot153(...) { }
void GenericAFE::emptySlot159(...) { }
void GenericAFE::emptySlot160(...) { }
void GenericAFE::emptySlot161(...) { }
void GenericAFE::emptySlot162(...) { }
void GenericAFE::emptySlot163(...) { }
void GenericAFE::emptySlot164(...) { }
void GenericAFE::emptySlot165(...) { }
int GenericAFE::emptySlot168(...) { return 1; }
void GenericAFE::emptySlot189(...) { }
void GenericAFE::emptySlot190(...) { }

}  // namespace voxdsp
