/* Runs a group of integration tests under the Unity-style framework: the
 * group's begin/end, the per-test conclusion, and the selection a caller
 * makes (one bit per test, lowest bit first; a listing instead of a run). */
#ifndef UJO_INTEGRATION_TEST_WRAPPER_H
#define UJO_INTEGRATION_TEST_WRAPPER_H

#include "ujo_integration_test_wrapper_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ujoIntegrationHook_t)(void *arg);

typedef struct {
    ujoIntegrationHook_t setUp;    /* run before each test when set */
    ujoIntegrationHook_t tearDown; /* run after each test when set */
    void *arg;                     /* handed to both hooks */
} ujoIntegrationTestWrapper_t;

extern UJO_INTEGRATION_TEST_WRAPPER_EXPORT ujoIntegrationTestWrapper_t integration_test_wrapper;
/* Bit 0 selects the next test; the group shifts it right after each test. */
extern UJO_INTEGRATION_TEST_WRAPPER_EXPORT uint64_t testSelect;
/* Set: the group lists its tests instead of running them. */
extern UJO_INTEGRATION_TEST_WRAPPER_EXPORT int isList;

/* Starts a group. argv may hold "-l" (list only) and "-s MASK" (select
 * tests by bit, lowest bit the first test); without arguments every test
 * runs. `arg` and `reserved` are handed to the hooks / ignored. */
UJO_INTEGRATION_TEST_WRAPPER_EXPORT void ujoIntegrationTestWrapper_begin(int argc, char **argv, const char *group,
                                                                         ujoIntegrationHook_t setUp,
                                                                         ujoIntegrationHook_t tearDown, void *arg,
                                                                         int reserved);
/* Counts the current test as passed or failed and prints its line. */
UJO_INTEGRATION_TEST_WRAPPER_EXPORT void ujoIntegrationConcludeTest(void);
/* Prints the summary; the number of failed tests. */
UJO_INTEGRATION_TEST_WRAPPER_EXPORT int ujoIntegrationTestWrapper_end(void);

#ifdef __cplusplus
}
#endif

#endif
