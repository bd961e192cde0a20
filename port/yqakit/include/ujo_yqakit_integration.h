/* The kit's integration tests against a running gateway service:
 *   -t <case>[,<case>...]   init, peers, connect, data, or all (default all)
 *   -a <xx:xx:xx:xx:xx:xx>  the accessory the cases use (needed by all but init)
 * Each case prints "[ RUN      ] <case>" and "[       OK ] <case>" or
 * "[  FAILED  ] <case>: <reason>" on standard output. Returns 0 when every
 * case passed, 1 when one failed, 2 for bad arguments. */
#ifndef UJO_YQAKIT_INTEGRATION_H
#define UJO_YQAKIT_INTEGRATION_H

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) int yqakit_integration_tests_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
