#include "shell_input.h"

namespace mattertest {

bool readShellLine(std::FILE *in, std::string &line) {
    line.clear();
    bool tooLong = false;
    for (int c; (c = std::fgetc(in)) != EOF;) {
        if (c == '\n') {
            if (tooLong) line.clear();
            return true;
        }
        if (line.size() + 1 >= kShellLineSize) tooLong = true;
        if (!tooLong) line += static_cast<char>(c);
    }
    if (tooLong) line.clear();
    return !line.empty() || tooLong;
}

bool leavesPendingCharacter(const std::string &command) {
    static const char *const kPrompting[] = {
        "pase-ble", "prov-ble-wifi", "prov-onnetwork", "prov-operational", "send", "read", "write-thermo",
        "write-acl", "write-extension", "report", "unpair", "send_loop", "read_loop", "report_loop",
        "open_commissioning_window", "test-read-with-context", "test-ota-provider", "test-node-reachability",
        "prov-ble-thread", "remove-wifi-nw", "shutdown-sub-node"};
    for (const char *name : kPrompting)
        if (command == name) return true;
    return false;
}

}  // namespace mattertest
