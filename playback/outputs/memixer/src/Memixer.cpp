#include "dmrv_memixer.h"

#include <glib.h>

#include <atomic>

namespace {
std::atomic<int> gLiveObjects{0};
}  // namespace

extern "C" {

_GstPlugin *create_plugin(void) { return static_cast<_GstPlugin *>(g_try_malloc0(sizeof(_GstPlugin))); }

void init_object(void *instance, int) {
    if (instance) ++gLiveObjects;
}

void free_object(void *instance, int) {
    if (instance) --gLiveObjects;
}

void gst_memixer_class_init_lite(void *) {}
void gst_memixer_init_lite(void *) {}

int memixer_live_objects(void) { return gLiveObjects.load(); }

}  // extern "C"
