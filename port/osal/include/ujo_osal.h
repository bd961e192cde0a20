/* OS abstraction: the atomic words and random bytes the platform libraries
 * use. Calls return 0 on success or a negative status. */
#ifndef UJO_OSAL_H
#define UJO_OSAL_H

#include "ujo_osal_export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the word atomically. */
UJO_OSAL_EXPORT int32_t ujoAtomic_get(volatile int32_t *word);
/* Stores the value atomically, visible to other threads. */
UJO_OSAL_EXPORT void ujoAtomic_set(volatile int32_t *word, int32_t value);
/* Stores `value` when the word holds `expected`; 1 when swapped, 0 when not. */
UJO_OSAL_EXPORT int ujoAtomic_compareAndSet(volatile int32_t *word, int32_t expected, int32_t value);

/* Fills `buffer` with `length` random bytes from the kernel. `kind` selects
 * the quality; every kind is served from the kernel's generator. Returns 0,
 * or -9 for a null buffer, -13 when the kernel fails. */
UJO_OSAL_EXPORT int ujoRand_get(void *buffer, size_t length, int kind);

#ifdef __cplusplus
}
#endif

#endif
