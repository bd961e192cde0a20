// How audiohostd loads its audio control plug-in: the plug-in's shared
// library exports one C function, `audiohost_plugin_entry`, returning the
// operations below; the host calls nothing else of it. The plug-in object
// is opaque to the host.
#ifndef PORT_AUDIOHOST_PLUGIN_ABI_H
#define PORT_AUDIOHOST_PLUGIN_ABI_H

#include "port/audiohost/AudiodMixerApi.h"

#include <memory>

typedef struct MipcHandleStruct MipcHandleStruct;

struct AudiohostPluginOps {
    // Builds the plug-in object.
    void *(*create)();
    // Starts it with the service's handle (the plug-in owns it from now on
    // and closes it at deinit) and the host's mixer; 0 or a failure.
    int (*init)(void *plugin, MipcHandleStruct *handle, const std::shared_ptr<AudiodMixerApi> *mixer);
    void (*deinit)(void *plugin);
    void (*destroy)(void *plugin);
    // Queues one command of the plug-in's work queue.
    void (*pushWork)(void *plugin, int command, int source, int value, const char *text);
    // The host's output device changed.
    void (*reportOutputChanged)(void *plugin, const char *device);
};

#define AUDIOHOST_PLUGIN_ENTRY "audiohost_plugin_entry"
typedef const AudiohostPluginOps *(*AudiohostPluginEntry)();

#endif
