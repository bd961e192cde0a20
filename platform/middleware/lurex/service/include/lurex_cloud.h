/* lurexd's cloud side: commands received on the command topics, results
 * uploaded as gzip JSON documents through the messaging library.
 *
 * Topics are settings (environment, or the daemon's configuration file):
 * LUREX_COMMAND_TOPIC_{NA,EU,JP}_{PROD,GAMMA}, LUREX_PROACTIVE_TOPIC_{NA,EU,JP},
 * LUREX_ONDEMAND_TOPIC; LUREX_MARKETPLACES maps preferred marketplaces to
 * regions as "ID:NA,ID:EU,...". */
#ifndef LUREX_CLOUD_H
#define LUREX_CLOUD_H

#include <stddef.h>
#include <stdint.h>

#include "lurex_inference.h"
#include "ujo_messaging.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compressed documents must stay below this many bytes. */
#define LUREX_MAX_UPLOAD 65536

/* One received command, from its arrival to the end of its handling. */
typedef struct lurexCommand lurexCommand_t;

int lurexMessaging_init(void);
int lurexCommandReceive(const ujoMessaging_received_t *message, void *context);
/* The results callback of commands (userData: the command) and of the
 * proactive run (userData 0). */
void lurexUpload(const char *analyzer, const lurexInference_t *inference, uintptr_t userData);
/* gzip in one pass; *out (free it) holds *outLength bytes. 0, -4 or -1. */
int lurexCompress(const void *data, size_t length, uint8_t **out, size_t *outLength);
/* Queues `length` compressed bytes on `topic`: -17 when too large. */
int lurexQueueUpload(const char *topic, const uint8_t *data, size_t length);
/* "SERIAL_2021-03-04T05:06:07.000Z" for the time `now`. -11 buffer too
 * small (64 bytes at least), -1 no serial number. */
int lurexProactiveRequestId(const char *serial, int64_t now, char *buffer, size_t size);
/* The resource mask of an ANALYZE command's "args" (a cJSON object or null). */
uint32_t lurexCommandMask(const void *args);

#ifdef __cplusplus
}
#endif

#endif
