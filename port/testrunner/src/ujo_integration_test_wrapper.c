#include "ujo_integration_test_wrapper.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "unity.h"

ujoIntegrationTestWrapper_t integration_test_wrapper;
uint64_t testSelect = ~(uint64_t)0;
int isList;

static const char *s_group = "";

void ujoIntegrationTestWrapper_begin(int argc, char **argv, const char *group,
                                     ujoIntegrationHook_t setUp, ujoIntegrationHook_t tearDown,
                                     void *arg, int reserved) {
    (void)reserved;
    ujoUnityReset(group);
    s_group = group ? group : "";
    integration_test_wrapper.setUp = setUp;
    integration_test_wrapper.tearDown = tearDown;
    integration_test_wrapper.arg = arg;
    testSelect = ~(uint64_t)0;
    isList = 0;
    for (int i = 1; argv && i < argc; i++) {
        if (!argv[i]) continue;
        if (strcmp(argv[i], "-l") == 0) {
            isList = 1;
        } else if (strcmp(argv[i], "-s") == 0 && i + 1 < argc && argv[i + 1]) {
            testSelect = strtoull(argv[++i], NULL, 0);
        }
    }
    if (!isList) {
        printf("Group %s\n", s_group);
        fflush(stdout);
    }
}

void ujoIntegrationConcludeTest(void) {
    Unity.NumberOfTests++;
    if (Unity.CurrentTestFailed) {
        Unity.TestFailures++;
    } else {
        printf("%s:%u:%s:PASS\n", s_group, (unsigned)Unity.CurrentTestLineNumber,
               Unity.CurrentTestName ? Unity.CurrentTestName : "");
    }
    fflush(stdout);
    Unity.CurrentTestFailed = 0;
}

int ujoIntegrationTestWrapper_end(void) {
    if (!isList) {
        printf("-----------------------\n%u Tests %u Failures\n%s\n",
               (unsigned)Unity.NumberOfTests, (unsigned)Unity.TestFailures,
               Unity.TestFailures ? "FAIL" : "OK");
        fflush(stdout);
    }
    return (int)Unity.TestFailures;
}
