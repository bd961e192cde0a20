/* The mixer library's plug-in element as the media adapter loads it: a
 * record of four machine words (class initialiser, instance initialiser,
 * class data, instance), and the calls that make and set up its objects.
 * Memory comes from GLib's g_malloc and goes back with g_free. */
#ifndef DMRV_MEMIXER_H
#define DMRV_MEMIXER_H

#include "dmrvmemixer_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _GstPlugin {
    void *words[4];
} _GstPlugin;

/* A zeroed record; null when it cannot be allocated. */
DMRVMEMIXER_EXPORT _GstPlugin *create_plugin(void);
/* Sets up (init) or tears down (free) an instance of `kind` (2: the mixer). */
DMRVMEMIXER_EXPORT void init_object(void *instance, int kind);
DMRVMEMIXER_EXPORT void free_object(void *instance, int kind);
DMRVMEMIXER_EXPORT void gst_memixer_class_init_lite(void *classData);
DMRVMEMIXER_EXPORT void gst_memixer_init_lite(void *instance);
/* Instances set up and not yet torn down (for checks). */
DMRVMEMIXER_EXPORT int memixer_live_objects(void);

#ifdef __cplusplus
}
#endif

#endif
