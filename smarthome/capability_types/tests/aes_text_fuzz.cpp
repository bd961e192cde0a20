// The acoustic event sensor's stored texts come back from the capability
// database, which another program may have written: any bytes are read as
// media, a detection mode, a detection state and the maps of both; what is
// read, written again, reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "traitkit/AESDetection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace smarthome;
    static const bool ready = [] {
        AESEventStore::getInstance().setSupportedEventKeys({"glassBreak", "dogBark"});
        return true;
    }();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const AESEventSet events{AESEventStore::createEventByKey("glassBreak", "")};

    AESMediaMetadata::fromStringRep(text);
    const auto mode = AESDetectionMode::fromStringRep(text);
    if (AESDetectionMode::fromStringRep(mode.toString()).toString() != mode.toString()) {
        std::abort();
    }
    AESDetectionState::fromStringRep(text);
    const auto modes = AESDetectionModes::fromStringRep(text, events);
    for (const auto& entry : modes.getDetectionModes()) {
        const auto again = AESDetectionModes::fromStringRep(modes.toString(), events).getDetectionMode(entry.first);
        if (!again || again->toString() != entry.second->toString()) {
            std::abort();
        }
    }
    const auto states = AESDetectionStates::fromStringRep(text, events);
    const auto reread = AESDetectionStates::fromStringRep(states.toString(), events);
    for (const auto& entry : states.getDetectionStates()) {
        const auto found = reread.getDetectionStates().find(entry.first);
        if (found == reread.getDetectionStates().end() || found->second->getDetection() != entry.second->getDetection()) {
            std::abort();
        }
    }
    return 0;
}
