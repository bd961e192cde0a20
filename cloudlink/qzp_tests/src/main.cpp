// qzpcli: the device registration command line.
#include "ujo_qzp_tests.h"

int main(int argc, char **argv) {
    return ujoQzpTests_run(argc, argv, stdin, stdout);
}
