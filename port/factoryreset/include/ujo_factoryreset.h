/* Platform factory-reset service.
 *
 * Stand-in: never touches the host. Each call appends one line,
 * "deep=1" or "deep=0", to port::path("/factoryreset/calls"), and returns the
 * code written (as decimal text) in port::path("/factoryreset/result"); 0
 * when that file is missing or holds no number. Results of the real
 * service: 0 accepted, -20 cancelled, -11 bad parameter, -1 general error. */
#ifndef UJO_FACTORYRESET_H
#define UJO_FACTORYRESET_H

#include "ujo_factoryreset_export.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    UJO_FACTORYRESET_OK = 0,
    UJO_FACTORYRESET_GENERAL_ERROR = -1,
    UJO_FACTORYRESET_BAD_PARAM = -11,
    UJO_FACTORYRESET_CANCELED = -20,
};

/* Asks for a factory reset: `deep` also wipes what a shallow one keeps. */
UJO_FACTORYRESET_EXPORT int ujoFactoryReset_reset(bool deep);

#ifdef __cplusplus
}
#endif

#endif
