/* Device logging library: structured lines "L component:event:k=v,...:text".
 *
 * Callers decide whether a line is wanted (each library keeps its own level
 * mask); this only writes it. The level word is one of the bits below and
 * picks the platform-log priority of the line. */
#ifndef PORT_QLOG_H
#define PORT_QLOG_H

#include "qlog_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QLOG_LEVEL_CRITICAL 0x4000000u
#define QLOG_LEVEL_ERROR 0x2000000u
#define QLOG_LEVEL_WARNING 0x1000000u
#define QLOG_LEVEL_INFO 0x800000u

QLOG_EXPORT void _qlogmsg_print(uint32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
