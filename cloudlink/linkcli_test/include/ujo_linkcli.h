/* Cloud link command line: exercises the connectivity manager's client
 * context and the registration library.
 *
 *   cpd                    runs captive-portal detection and prints the
 *                          verdict message ({"type":"cpd","result":...})
 *   fetch <stream type>    runs a "wifidiag" or "wifidiagbk" stream and
 *                          prints its final state and the body length
 *   token                  checks that an unexpired access token exists
 *
 * Returns the process exit code: 0 success, 1 failure, 2 usage. */
#ifndef UJO_LINKCLI_H
#define UJO_LINKCLI_H

#include "ujo_linkcli_test_export.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

UJO_LINKCLI_TEST_EXPORT int ujoLinkCli_run(int argc, char **argv, FILE *out);

#ifdef __cplusplus
}
#endif

#endif
