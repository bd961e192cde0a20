// Network manager and controller commands of the host. The callback blocks
// are laid out as the manager's client interface declares them.
#include "meshhost_network.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "meshhost_say.h"
#include "meshhost_words.h"

namespace {

using meshhost::find;
using meshhost::number;

struct Reachability {
    uint16_t addr;
    uint16_t num_nodes;
    uint16_t *nodes;
};
struct NetmgrBlock {
    void (*registered)(uint8_t, uint32_t);
    void (*reachability)(uint8_t, uint16_t, const Reachability *, uint8_t);
    void (*proxy_list)(uint8_t, uint8_t, const uint16_t *);
};
constexpr size_t kMismatchSize = 22;
struct ControllerBlock {
    void (*registered)(uint32_t, uint8_t);
    void (*nw_status)(uint8_t, uint8_t, uint8_t);
    void (*cdb_sync_status)(uint8_t, uint8_t, uint8_t);
    void (*backup)(uint8_t, uint8_t, const char *);
    void (*db_updated)(uint8_t, uint8_t, uint16_t, const uint8_t *);
};

std::string addressList(const uint16_t *addresses, size_t count) {
    std::string text;
    char one[8];
    for (size_t i = 0; addresses && i < count; ++i) {
        std::snprintf(one, sizeof one, "%s0x%04x", text.empty() ? "" : ",", addresses[i]);
        text += one;
    }
    return text.empty() ? "-" : text;
}

const NetmgrBlock kNetmgrBlock{
    [](uint8_t s, uint32_t id) { say("netmgr-registered %u %u", s, unsigned(id)); },
    [](uint8_t failed, uint16_t count, const Reachability *table, uint8_t kind) {
        std::string text;
        for (uint16_t i = 0; table && i < count; ++i) {
            char head[16];
            std::snprintf(head, sizeof head, " 0x%04x:", table[i].addr);
            text += head + addressList(table[i].nodes, table[i].num_nodes);
        }
        say("reachability %u %u %u%s", failed, kind, count, text.c_str());
    },
    [](uint8_t failed, uint8_t count, const uint16_t *proxies) {
        say("proxy-list %u %u %s", failed, count, addressList(proxies, count).c_str());
    },
};

// The database-updated entries as "ADDRESS/REASON" (address and reason little-endian
// at bytes 0 and 18 of each 22-byte record).
std::string mismatchList(const uint8_t *entries, uint16_t count) {
    std::string text;
    for (uint16_t i = 0; entries && i < count; ++i) {
        const uint8_t *e = entries + i * kMismatchSize;
        const unsigned address = e[0] | e[1] << 8;
        const unsigned long reason = e[18] | e[19] << 8 | e[20] << 16 | (unsigned long)e[21] << 24;
        char one[24];
        std::snprintf(one, sizeof one, " 0x%04x/%lu", address, reason);
        text += one;
    }
    return text;
}

const ControllerBlock kControllerBlock{
    [](uint32_t id, uint8_t s) { say("ctl-registered %u %u", unsigned(id), s); },
    [](uint8_t id, uint8_t s, uint8_t state) { say("nw-status %u %u %u", id, s, state); },
    [](uint8_t id, uint8_t s, uint8_t state) { say("cdb-sync-status %u %u %u", id, s, state); },
    [](uint8_t id, uint8_t s, const char *path) { say("backup %u %u %s", id, s, path ? path : "-"); },
    [](uint8_t id, uint8_t more, uint16_t count, const uint8_t *entries) {
        say("db-updated %u %u %u%s", id, more, count, mismatchList(entries, count).c_str());
    },
};

struct Functions {
    int (*netmgrRegister)(uint8_t, const NetmgrBlock *) = nullptr;
    int (*netmgrDeregister)(uint8_t) = nullptr;
    int (*netmgrTrigger)(uint16_t) = nullptr;
    int (*netmgrStatus)(uint16_t) = nullptr;
    int (*netmgrSetNodes)(uint16_t, uint16_t, const uint16_t *) = nullptr;
    int (*netmgrNodes)(void) = nullptr;
    int (*ctlRegister)(uint8_t, const ControllerBlock *) = nullptr;
    int (*ctlDeregister)(uint8_t) = nullptr;
    int (*ctlInit)(const char *) = nullptr;
    int (*ctlUpdate)(uint8_t, const uint8_t *, const char *) = nullptr;
    int (*ctlBackup)(uint8_t) = nullptr;
} fn;

// 32 hex digits, or "0" for the all-zero UUID.
bool uuid(const std::string &text, uint8_t out[16]) {
    if (text == "0") {
        for (int i = 0; i < 16; ++i) out[i] = 0;
        return true;
    }
    if (text.size() != 32) return false;
    for (size_t i = 0; i < 16; ++i) {
        char *end = nullptr;
        const std::string pair = text.substr(2 * i, 2);
        out[i] = uint8_t(std::strtoul(pair.c_str(), &end, 16));
        if (*end) return false;
    }
    return true;
}

void svcInitNw(int status) { say("svc-init-nw %d", status); }

// One command; the result of the call, or false for bad arguments.
bool run(const std::string &verb, std::istringstream &in, int &result) {
    unsigned long a = 0, b = 0;
    if (verb == "netmgr-register" && fn.netmgrRegister && number(in, a)) {
        result = fn.netmgrRegister(uint8_t(a), &kNetmgrBlock);
    } else if (verb == "netmgr-deregister" && fn.netmgrDeregister && number(in, a)) {
        result = fn.netmgrDeregister(uint8_t(a));
    } else if (verb == "netmgr-trigger" && fn.netmgrTrigger && number(in, a)) {
        result = fn.netmgrTrigger(uint16_t(a));
    } else if (verb == "netmgr-status" && fn.netmgrStatus && number(in, a)) {
        result = fn.netmgrStatus(uint16_t(a));
    } else if (verb == "netmgr-set-nodes" && fn.netmgrSetNodes && number(in, a)) {
        std::vector<uint16_t> nodes;
        while (number(in, b)) nodes.push_back(uint16_t(b));
        result = fn.netmgrSetNodes(uint16_t(a), uint16_t(nodes.size()), nodes.data());
    } else if (verb == "netmgr-nodes" && fn.netmgrNodes) {
        result = fn.netmgrNodes();
    } else if (verb == "ctl-register" && fn.ctlRegister && number(in, a)) {
        result = fn.ctlRegister(uint8_t(a), &kControllerBlock);
    } else if (verb == "ctl-deregister" && fn.ctlDeregister && number(in, a)) {
        result = fn.ctlDeregister(uint8_t(a));
    } else if (verb == "ctl-init" && fn.ctlInit) {
        std::string path;
        in >> path;
        result = fn.ctlInit(path.empty() ? nullptr : path.c_str());
    } else if (verb == "ctl-update" && fn.ctlUpdate && number(in, a)) {
        std::string text, path;
        uint8_t bytes[16];
        if (!(in >> text) || !uuid(text, bytes)) return false;
        in >> path;
        result = fn.ctlUpdate(uint8_t(a), bytes, path.empty() ? nullptr : path.c_str());
    } else if (verb == "ctl-backup" && fn.ctlBackup && number(in, a)) {
        result = fn.ctlBackup(uint8_t(a));
    } else {
        return false;
    }
    return true;
}

}  // namespace

void loadNetworkFunctions(void *library) {
    find(library, "mesh_mgr_if_netmanager_register_callbacks", fn.netmgrRegister);
    find(library, "mesh_mgr_if_netmanager_deregister_callbacks", fn.netmgrDeregister);
    find(library, "mesh_mgr_if_netmanager_trigger_nw_mon_status", fn.netmgrTrigger);
    find(library, "mesh_mgr_if_netmanager_get_nw_mon_status", fn.netmgrStatus);
    find(library, "mesh_mgr_if_netmanager_set_node_list", fn.netmgrSetNodes);
    find(library, "mesh_mgr_if_netmanager_get_node_list", fn.netmgrNodes);
    find(library, "mesh_mgr_if_controller_register_client", fn.ctlRegister);
    find(library, "mesh_mgr_if_controller_deregister_client", fn.ctlDeregister);
    find(library, "mesh_mgr_if_controller_initialize_mesh_nw", fn.ctlInit);
    find(library, "mesh_mgr_if_controller_update_mesh_nw", fn.ctlUpdate);
    find(library, "mesh_mgr_if_controller_backup_mesh_nw", fn.ctlBackup);
    int (*setSvc)(void (*)(int)) = nullptr;
    find(library, "mesh_mgr_if_controller_set_svc_init_nw_callback", setSvc);
    if (setSvc) setSvc(svcInitNw);
}

bool runNetworkCommand(const std::string &verb, std::istringstream &arguments) {
    static const char *const verbs[] = {"netmgr-register", "netmgr-deregister", "netmgr-trigger", "netmgr-status",
                                        "netmgr-set-nodes", "netmgr-nodes", "ctl-register", "ctl-deregister",
                                        "ctl-init", "ctl-update", "ctl-backup"};
    bool known = false;
    for (const char *v : verbs) known = known || verb == v;
    if (!known) return false;
    int result = -1;
    if (run(verb, arguments, result)) say("%s %d", verb.c_str(), result);
    else say("error %s", verb.c_str());
    return true;
}
