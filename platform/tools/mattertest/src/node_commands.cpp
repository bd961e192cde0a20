#include "node_commands.h"

#include "identity.h"
#include "paired_nodes.h"


namespace mattertest {
int getPairedDevices(const std::string &file, std::FILE *out) {
    NodeList nodes;
    readPairedNodes(file, nodes);
    int number = 1;
    for (uint64_t id : nodes) std::fprintf(out, "Device %d: %llu\n", number++, static_cast<unsigned long long>(id));
    return 0;
}

int erasePairedDevice(const std::string &file, int argc, const char *const *argv, std::FILE *in, std::FILE *out) {
    uint64_t id = 0;
    if (argc > 0) {
        if (argc < 3 || !parseId(argv[2], id)) return -1;
    } else {
        std::fputs("> Enter remote node id: ", out);
        std::fflush(out);
        unsigned long long typed = 0;
        if (std::fscanf(in, "%llu", &typed) != 1) return -1;
        id = typed;
    }
    if (removePairedNode(file, id, out) != 0) {
        std::fputs("Error removing remote id from paired devices list\r\n", out);
        return -1;
    }
    return 0;
}

}  // namespace mattertest
