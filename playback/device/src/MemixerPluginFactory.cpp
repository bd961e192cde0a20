#include "lyrantdevice/MemixerPluginFactory.h"

#include <glib.h>

namespace {

constexpr gsize kClassDataBytes = 124;
constexpr gsize kInstanceBytes = 80;
constexpr int kMixerKind = 2;
// Words 4 to 13 of the class data are pointers the element owns.
constexpr int kFirstOwnedWord = 4;
constexpr int kLastOwnedWord = 13;

using Initialiser = void (*)(void *);

void **words(void *block) { return static_cast<void **>(block); }

}  // namespace

extern "C" _GstPlugin *initialize_memixer() {
    _GstPlugin *plugin = create_plugin();
    if (!plugin) return nullptr;
    for (auto &word : plugin->words) word = nullptr;
    plugin->words[0] = reinterpret_cast<void *>(static_cast<Initialiser>(&gst_memixer_class_init_lite));
    plugin->words[1] = reinterpret_cast<void *>(static_cast<Initialiser>(&gst_memixer_init_lite));
    void *classData = g_try_malloc0(kClassDataBytes);
    if (!classData) {
        g_free(plugin);
        return nullptr;
    }
    void *instance = g_try_malloc0(kInstanceBytes);
    if (!instance) {
        g_free(classData);
        g_free(plugin);
        return nullptr;
    }
    words(instance)[1] = classData;
    plugin->words[2] = classData;
    plugin->words[3] = instance;
    init_object(instance, kMixerKind);
    return plugin;
}

extern "C" void free_memixer(_GstPlugin *plugin) {
    if (!plugin) return;
    void *instance = plugin->words[3];
    if (instance) {
        free_object(instance, kMixerKind);
        words(instance)[1] = nullptr;
        g_free(instance);
        plugin->words[3] = nullptr;
    }
    void *classData = plugin->words[2];
    if (classData) {
        for (int i = kFirstOwnedWord; i <= kLastOwnedWord; ++i) {
            g_free(words(classData)[i]);
            words(classData)[i] = nullptr;
        }
        g_free(classData);
        plugin->words[2] = nullptr;
    }
    g_free(plugin);
}

namespace lyrant {

MemixerPluginFactory::~MemixerPluginFactory() = default;
_GstPlugin *MemixerPluginFactory::create() { return initialize_memixer(); }
void MemixerPluginFactory::destroy(_GstPlugin *plugin) { free_memixer(plugin); }
DmrvSink *MemixerPluginFactory::createSink(_GstPlugin *plugin) { return new DmrvSink(plugin); }

}  // namespace lyrant
