/*
 * Runs each block through the one shared engine. Init and shutdown only clear a flag, and the next
 * block then rebuilds the engine in place.
 */
#include "flexbf/entry.h"

#include "flexbf/engine.h"

namespace flexbf {
namespace {
bool constructed = false;  // touched only by the block's processing thread
}  // namespace

void flexBfEntryInit() { constructed = false; }

void flexBfCoreShutdown() { constructed = false; }

void flexBfEntry(const float *mics, const float *ref, uint8_t enable, int32_t reset, float *out, float *mask) {
    FlexBfEngine &engine = FlexBfEngine::instance();
    if (!constructed) {
        engine.construct();
        constructed = true;
    }
    if (reset == 1 && engine.initialised == 1) engine.reset();
    // Set after construct(), which would restore the default.
    engine.core.adaptEnabled = enable;
    if (engine.initialised != 1) {
        engine.initialised = 1;
        engine.reset();
    }
    engine.processBlock(mics, ref, out, mask);
}

}  // namespace flexbf
