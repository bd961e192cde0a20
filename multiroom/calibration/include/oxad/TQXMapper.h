// The home-theater mapper's file store: microphone recordings and the
// double-buffered home-theater configuration. A configuration is written
// whole into the writable one of two directories, then the "configuration"
// link is switched to it, so a reader following the link always finds a
// complete set.
#ifndef OXAD_TQXMAPPER_H
#define OXAD_TQXMAPPER_H

#include <cstdint>
#include <string>
#include <vector>

#include "oxad/TrackedLock.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT TQXMapper {
public:
    // Creates the data directories and finds the active configuration.
    TQXMapper();

    std::string dataDir() const;
    std::string microphoneDataDir() const;
    // Stores a configuration and makes it the active one.
    bool onConfigurations(const std::vector<uint8_t> &deviceConfig, const std::vector<uint8_t> &streamingConfig,
                          uint64_t channelMask);
    // The active configuration's channel mask; 0 (logged) when unreadable.
    uint64_t readChannelMask();

private:
    std::string configDir(const char *name) const;

    mutable TrackedMutex mMappingMutex;
    std::string mConfigurationLink;
    std::string mActiveDirectory;
    std::string mWritableDirectory;
};

}  // namespace Oxad

#endif
