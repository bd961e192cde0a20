// The media adapter's plug-in factory for the mixer element.
#ifndef LYRANTDEVICE_MEMIXER_PLUGIN_FACTORY_H
#define LYRANTDEVICE_MEMIXER_PLUGIN_FACTORY_H

#include "QCSMediaAdapterPlaybackDelegate.h"
#include "lyrantdevice_export.h"

extern "C" {
// A mixer plug-in set up for use, or null (nothing kept) when any
// allocation fails.
LYRANTDEVICE_EXPORT _GstPlugin *initialize_memixer();
LYRANTDEVICE_EXPORT void free_memixer(_GstPlugin *plugin);
}

namespace lyrant {

class LYRANTDEVICE_EXPORT MemixerPluginFactory
    : public orlinClientSDK::qcsMediaAdapter::qcsMediaAdapterPlugins::QCSMediaAdapterPluginFactory {
public:
    ~MemixerPluginFactory() override;
    _GstPlugin *create() override;
    void destroy(_GstPlugin *plugin) override;
    DmrvSink *createSink(_GstPlugin *plugin) override;
};

}  // namespace lyrant

#endif
