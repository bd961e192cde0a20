// linkcli: the cloud link command line.
#include "ujo_linkcli.h"

int main(int argc, char **argv) {
    return ujoLinkCli_run(argc, argv, stdout);
}
