/* A small Unity-style test framework: one process-wide record of the running
 * test, abort protection through setjmp/longjmp and the failure entry point
 * the assertion macros call. */
#ifndef UJO_UNITY_H
#define UJO_UNITY_H

#include "Unity_test_export.h"

#include <setjmp.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UNITY_STORAGE_T {
    const char *TestFile;
    const char *CurrentTestName;
    uint32_t CurrentTestLineNumber;
    uint32_t NumberOfTests;
    uint32_t TestFailures;
    uint32_t CurrentTestFailed;
    /* Non-zero while a TEST_PROTECT frame is armed: a failure then jumps
     * back to it; outside one it is only recorded. */
    uint32_t AbortFrameArmed;
    jmp_buf AbortFrame;
};

extern struct UNITY_STORAGE_T UNITY_TEST_EXPORT Unity;

/* Records a failure of the current test and, inside TEST_PROTECT, abandons
 * the test by jumping back to the protection point. */
UNITY_TEST_EXPORT void ujoUnityFail(const char *message, uint32_t line);

/* Forgets every result; the start of a test run. */
UNITY_TEST_EXPORT void ujoUnityReset(const char *file);

static inline int ujoUnityArm(void) {
    Unity.AbortFrameArmed = 1;
    return 1;
}

/* True on the way in; false when a failure jumped back. */
#define TEST_PROTECT() (ujoUnityArm() && setjmp(Unity.AbortFrame) == 0)
#define TEST_UNPROTECT() (Unity.AbortFrameArmed = 0)

#define TEST_FAIL_MESSAGE(msg) ujoUnityFail((msg), (uint32_t)__LINE__)
#define TEST_ASSERT_TRUE(cond)                                                     \
    do {                                                                           \
        if (!(cond)) ujoUnityFail(" Expected TRUE Was FALSE", (uint32_t)__LINE__); \
    } while (0)
#define TEST_ASSERT_FALSE(cond)                                                 \
    do {                                                                        \
        if (cond) ujoUnityFail(" Expected FALSE Was TRUE", (uint32_t)__LINE__); \
    } while (0)
#define TEST_ASSERT_TRUE_MESSAGE(cond, msg)                   \
    do {                                                      \
        if (!(cond)) ujoUnityFail((msg), (uint32_t)__LINE__); \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif
