// resetterd: carries out the factory reset that the buttons, a
// deregistration or the voice client ask for, with its animation and sounds.
#include "resetterd/daemon.h"

int main() { return resetterd::runResetterD(); }
