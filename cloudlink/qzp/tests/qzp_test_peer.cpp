// Test peer: a separate process using the registration library.
//   qzp_test_peer read              prints "<status> <length> <token>"
//   qzp_test_peer token <expiresAt> stores the token read from stdin
#include "ujo_qzp.h"
#include "ujo_qzp_provision.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "read") == 0) {
        char buf[UJO_QZP_TOKEN_BUFFER_SIZE] = {0};
        int32_t len = sizeof buf;
        int rc = ujoQzp_getAccessToken(buf, &len);
        printf("%d %d %s\n", rc, rc == 0 ? len : -1, rc == 0 ? buf : "-");
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "token") == 0) {
        std::string token;
        std::getline(std::cin, token);
        int rc = ujoQzpProvision_setAccessToken(token.c_str(), strtoll(argv[2], nullptr, 10));
        printf("%d\n", rc);
        return rc == 0 ? 0 : 1;
    }
    return 2;
}
