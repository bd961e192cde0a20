/*
 * Wraps the compiler's atomic builtins on 32-bit words, all sequentially consistent, so threads
 * agree on one order of these operations.
 */
#include "ujo_osal.h"

extern "C" int32_t ujoAtomic_get(volatile int32_t *word) {
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

extern "C" void ujoAtomic_set(volatile int32_t *word, int32_t value) {
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

extern "C" int ujoAtomic_compareAndSet(volatile int32_t *word, int32_t expected, int32_t value) {
    return __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ? 1 : 0;
}
