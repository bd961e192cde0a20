/* Device registration command line: checks and fills the device's
 * registration through the registration library.
 *
 *   state                          registration state (0, 1, 2)
 *   token                          checks the access token: status and length
 *                                  (the token itself is never printed)
 *   account                        account id of the registered user
 *   country                        country code attribute
 *   register <account> [country]   records the device as registered
 *   set-token <expires-in-seconds> stores the access token read from the
 *                                  first line of standard input
 *   clear                          forgets the registration
 *
 * Returns the process exit code: 0 success, 1 the library refused, 2 usage. */
#ifndef UJO_QZP_TESTS_H
#define UJO_QZP_TESTS_H

#include "ujo_qzp_tests_export.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

UJO_QZP_TESTS_EXPORT int ujoQzpTests_run(int argc, char **argv, FILE *in, FILE *out);

#ifdef __cplusplus
}
#endif

#endif
