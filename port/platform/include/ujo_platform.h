/* Process start-up of the platform and its daemon utilities.
 *
 * ujo_init prepares the process for the other platform stand-ins; a program
 * given a user configuration file parses it first (key=value lines) and
 * starts with it. The singleton calls keep one instance of a daemon alive
 * by holding a lock on its pid file. Calls return 0 or a negative status:
 * -9 null argument, -11 invalid argument or malformed configuration,
 * -4 out of memory. */
#ifndef UJO_PLATFORM_H
#define UJO_PLATFORM_H

#include "ujo_platform_export.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_USER_CONFIG_VERSION 1

/* { version 1, settings 0 } before parsing; after ujo_initWithConfig the
 * caller releases `settings` with free. */
typedef struct {
    int version;
    char *settings; /* "key=value\0...key=value\0\0" */
} ujoUserConfig_t;

UJO_PLATFORM_EXPORT int ujo_init(void);
/* Reads key=value lines ('#' starts a comment line, blank lines are
 * skipped); a line without '=' or with an empty key is refused (-11). */
UJO_PLATFORM_EXPORT int ujoUserConfig_parser(FILE *file, ujoUserConfig_t *config);
/* Makes each setting a process environment variable unless the process
 * already has it, then runs ujo_init. */
UJO_PLATFORM_EXPORT int ujo_initWithConfig(ujoUserConfig_t *config);

/* A non-negative descriptor when this process now holds the pid file (its
 * pid written in it); negative when another instance holds it or the file
 * cannot be opened. The device path goes through PORT_ROOT. */
UJO_PLATFORM_EXPORT int kiln42_daemon_checksingleton(const char *pidFile);
/* Releases the pid file that checksingleton gave `descriptor` for. */
UJO_PLATFORM_EXPORT void kiln42_daemon_cleansingleton(const char *pidFile, int descriptor);

#ifdef __cplusplus
}
#endif

#endif
