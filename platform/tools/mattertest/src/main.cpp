// mattertest: drives the Matter client from the command line or an
// interactive shell, and reports each command's PASS or FAIL with timings.
//   ujo_chip_client_test [<user configuration file>] [<command> <words>...]
// Settings (environment): MATTERTEST_GROUP and MATTERTEST_USER, the group and
// user taken at start (default 2901 and 5108; a failure is reported only).
#include "program.h"

int main(int argc, char **argv) { return mattertest::runProgram(argc, argv); }
