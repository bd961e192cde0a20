/* Connectivity diagnostics stand-in: an analysis is started and answered
 * later, once, on a thread of the library. The answer is what the file
 * "/data/lurex/answer" (under PORT_ROOT) says when the analysis runs:
 *   inference <id 0-31> [<id> ...]   one inference record per id, in order
 *   error <code> [<text>]            one record carrying the error code
 *   none                             no record (the callback gets none)
 * A missing or unreadable file, or any other text, answers with the error
 * text "no diagnostics configured" and error code 1. */
#ifndef UJO_LUREX_H
#define UJO_LUREX_H

#include <stdint.h>

#include "ujo_lurex_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ujoLurex_inference_s {
    uint32_t inferenceId; /* 0-31 */
    int32_t analysisType;
    int32_t errorCode; /* 0 = success */
} ujoLurex_inference_t;

/* Called once per record (or once with none); `text` is an error text or
 * null. The record and the text live for the call only. */
typedef int (*ujoLurex_callback_t)(const char *text, const ujoLurex_inference_t *inference, void *context);

/* 0 when the analysis was started; -1 for a null callback. */
UJO_LUREX_EXPORT int ujoLurex_analyzeAsync(int32_t analysisType, ujoLurex_callback_t callback, void *context);

/* Waits until every started analysis has been answered (for orderly exits). */
UJO_LUREX_EXPORT void ujoLurex_drain(void);

#ifdef __cplusplus
}
#endif

#endif
