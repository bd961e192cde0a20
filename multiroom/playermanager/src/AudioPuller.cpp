#include "oxad/AudioPuller.h"

namespace Oxad {

AudioPuller::~AudioPuller() = default;

}  // namespace Oxad
