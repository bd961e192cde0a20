// pwrcli: the power manager's command-line tool.
//   pwrcli top              the top resource type
//   pwrcli policy           the policy in force
//   pwrcli cmd <n> [text]   diagnostics command n (0-5), its report printed
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ujo_pwr_client.h"

namespace {

// Each run makes one power client call and turns its result into an exit status: 0 on success, 1
// with the code on stderr when the call fails, 2 for bad arguments. In main each subcommand checks
// its own argument count, and whatever fits none of them ends in the usage text.
int usage() {
    std::fprintf(stderr, "usage: pwrcli top | policy | cmd <number> [text...]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string what = argv[1];
    if (what == "top" && argc == 2) {
        const int type = ujoPWR_getTopResourceType();
        if (type < 0) return std::fprintf(stderr, "pwrcli: %d\n", type), 1;
        std::printf("%d\n", type);
        return 0;
    }
    if (what == "policy" && argc == 2) {
        uint32_t policy = 0;
        const int rc = ujoPWR_getCurrentPolicy(&policy);
        if (rc != 0) return std::fprintf(stderr, "pwrcli: %d\n", rc), 1;
        std::printf("%u\n", policy);
        return 0;
    }
    if (what == "cmd" && argc >= 3) {
        char *end = nullptr;
        const unsigned long number = std::strtoul(argv[2], &end, 10);
        if (!end || *end) return usage();
        char text[UJO_PWR_COMMAND_TEXT_LEN] = {};
        std::string input;
        for (int i = 3; i < argc; ++i) input += (i > 3 ? " " : "") + std::string(argv[i]);
        // A length equal to the buffer is refused too, so at least one zero byte follows the
        // copied text.
        if (input.size() >= sizeof(text)) return std::fprintf(stderr, "pwrcli: text too long\n"), 2;
        std::memcpy(text, input.data(), input.size());
        const int rc = ujoPWR_command(uint32_t(number), text);
        // The same buffer carries the arguments in and the report out, and it is printed before rc
        // is tested so that a failing command still shows its text.
        std::fputs(text, stdout);
        if (rc != 0) return std::fprintf(stderr, "pwrcli: %d\n", rc), 1;
        return 0;
    }
    return usage();
}
