#include "unity.h"

#include <stdio.h>
#include <string.h>

struct UNITY_STORAGE_T Unity;

void ujoUnityReset(const char *file) {
    memset(&Unity, 0, sizeof Unity);
    Unity.TestFile = file;
}

void ujoUnityFail(const char *message, uint32_t line) {
    Unity.CurrentTestFailed = 1;
    printf("%s:%u:%s:FAIL:%s\n", Unity.TestFile ? Unity.TestFile : "",
           (unsigned)line, Unity.CurrentTestName ? Unity.CurrentTestName : "",
           message ? message : "");
    fflush(stdout);
    if (Unity.AbortFrameArmed) {
        Unity.AbortFrameArmed = 0;
        longjmp(Unity.AbortFrame, 1);
    }
}
