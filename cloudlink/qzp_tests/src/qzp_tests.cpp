#include "ujo_qzp_tests.h"

#include "ujo_qzp.h"
#include "ujo_qzp_provision.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int usage(FILE *out) {
    fprintf(out,
            "usage: state | token | account | country | register <account> [country] |\n"
            "       set-token <expires-in-seconds> (token on stdin) | clear\n");
    return 2;
}

bool parseSeconds(const char *text, long long &value) {
    errno = 0;
    char *end = nullptr;
    value = strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= 100LL * 365 * 86400;
}

int report(FILE *out, const char *what, int rc) {
    fprintf(out, "%s: %d\n", what, rc);
    return rc == 0 ? 0 : 1;
}

}  // namespace

extern "C" int ujoQzpTests_run(int argc, char **argv, FILE *in, FILE *out) {
    if (argc < 2) return usage(out);
    std::string cmd = argv[1];
    if (cmd == "state" && argc == 2) {
        int32_t state = -1;
        int rc = ujoQzp_getRegistrationState(&state);
        if (rc != 0) return report(out, "getRegistrationState", rc);
        fprintf(out, "state: %d\n", state);
        return 0;
    }
    if (cmd == "token" && argc == 2) {
        char buf[UJO_QZP_TOKEN_BUFFER_SIZE];
        int32_t len = sizeof buf;
        int rc = ujoQzp_getAccessToken(buf, &len);
        memset(buf, 0, sizeof buf);
        if (rc != 0) return report(out, "getAccessToken", rc);
        fprintf(out, "token: valid, %d bytes\n", len);
        return 0;
    }
    if (cmd == "account" && argc == 2) {
        char buf[128];
        int32_t size = sizeof buf;
        int rc = ujoQzp_getAccountId(buf, &size);
        if (rc != 0) return report(out, "getAccountId", rc);
        fprintf(out, "account: %s\n", buf);
        return 0;
    }
    if (cmd == "country" && argc == 2) {
        int32_t len = 0;
        int rc = ujoQzp_getAttribute(UJO_QZP_ATTRIBUTE_COUNTRY_CODE, nullptr, &len);
        if (rc != 0) return report(out, "getAttribute", rc);
        std::string value(static_cast<size_t>(len > 0 ? len : 1), '\0');
        rc = ujoQzp_getAttribute(UJO_QZP_ATTRIBUTE_COUNTRY_CODE, &value[0], &len);
        if (rc != 0) return report(out, "getAttribute", rc);
        fprintf(out, "country: %s\n", value.c_str());
        return 0;
    }
    if (cmd == "register" && (argc == 3 || argc == 4))
        return report(out, "register", ujoQzpProvision_setRegistered(argv[2], argc == 4 ? argv[3] : nullptr));
    if (cmd == "set-token" && argc == 3) {
        long long seconds = 0;
        if (!parseSeconds(argv[2], seconds)) return usage(out);
        // The token comes on stdin: command lines are visible to every user.
        char line[UJO_QZP_TOKEN_BUFFER_SIZE + 2];
        if (fgets(line, sizeof line, in) == nullptr) return report(out, "set-token", UJO_QZP_ERR_BAD_ARG);
        size_t n = strcspn(line, "\r\n");
        if (n == strlen(line) && n == sizeof line - 1) {
            memset(line, 0, sizeof line);
            return report(out, "set-token", UJO_QZP_ERR_BAD_ARG);  // longer than any token
        }
        line[n] = '\0';
        int rc = ujoQzpProvision_setAccessToken(line, static_cast<int64_t>(time(nullptr)) + seconds);
        memset(line, 0, sizeof line);
        return report(out, "set-token", rc);
    }
    if (cmd == "clear" && argc == 2) return report(out, "clear", ujoQzpProvision_clear());
    return usage(out);
}
