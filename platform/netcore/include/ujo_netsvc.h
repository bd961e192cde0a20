/* The network service core: a host loads the library and calls
 * ujoNetSvc_main, which serves the Wi-Fi and network requests of other
 * processes over the socket IPC (service 1) until the service stops. */
#ifndef UJO_NETSVC_H
#define UJO_NETSVC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_NETSVC_EXPORT __attribute__((visibility("default")))

/* An interface as callers see it: type (0 Wi-Fi, 1 Ethernet, 3 mesh,
 * 5 network service), terminated name, identifier and priority (higher
 * wins). On the wire it is 24 bytes: type (32-bit little-endian), name
 * (16 bytes), identifier (8 bit), priority (8 bit), 2 zero bytes. */
typedef struct {
    uint32_t type;
    char name[16];
    uint8_t if_id;
    uint8_t priority;
    uint8_t reserved[2];
} ujoNetSvc_intf_t;

/* The Wi-Fi interface's record, filled by its registration. */
UJO_NETSVC_EXPORT extern ujoNetSvc_intf_t g_wlan0_intf;

/* Option "-B" makes the service a daemon. Returns when the service stops. */
UJO_NETSVC_EXPORT int ujoNetSvc_main(int argc, char **argv);
UJO_NETSVC_EXPORT void ujoNetSvc_create(void);
/* Makes ujoNetSvc_main return: the service stops (any thread, also a
 * signal's handling thread, not a signal handler). */
UJO_NETSVC_EXPORT void ujoNetSvc_requestStop(void);

#ifdef __cplusplus
}
#endif

#endif
