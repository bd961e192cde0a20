// The entry the audio daemon host looks up when it loads the plug-in.
#include "soundctl/AudioCtrl.h"

#include "port/audiohost/PluginAbi.h"
#include "soundctl_export.h"

namespace {

using audioctrl::AudioCtrl;

void *create() {
    return new AudioCtrl;
}

int init(void *plugin, MipcHandleStruct *handle, const std::shared_ptr<AudiodMixerApi> *mixer) {
    if (plugin == nullptr || mixer == nullptr) return -1;
    return static_cast<AudioCtrl *>(plugin)->AudioCtrlInit(handle, *mixer);
}

void deinit(void *plugin) {
    if (plugin != nullptr) static_cast<AudioCtrl *>(plugin)->AudioCtrlDeInit();
}

void destroy(void *plugin) {
    delete static_cast<AudioCtrl *>(plugin);
}

void pushWork(void *plugin, int command, int source, int value, const char *text) {
    if (plugin == nullptr) return;
    static_cast<AudioCtrl *>(plugin)->pushWork(
        audioctrl::tWorkItem(command, static_cast<audioctrl::volSource>(source), value, text));
}

void reportOutputChanged(void *plugin, const char *device) {
    if (plugin != nullptr) static_cast<AudioCtrl *>(plugin)->reportOutputChanged(device);
}

const AudiohostPluginOps kOps = {create, init, deinit, destroy, pushWork, reportOutputChanged};

}  // namespace

extern "C" SOUNDCTL_EXPORT const AudiohostPluginOps *audiohost_plugin_entry() {
    return &kOps;
}
