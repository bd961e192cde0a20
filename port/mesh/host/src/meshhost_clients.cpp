// Client commands of the host. The callback blocks are laid out as the
// manager's client interface declares them; the host names them only by
// the functions it looks up.
#include "meshhost_clients.h"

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
using meshhost::hex;
using meshhost::numbers;

// A message payload: at most 255 bytes.
bool parseHex(const std::string &text, std::vector<uint8_t> &out) { return meshhost::parseHex(text, out, 255); }

struct ElementInfo {
    uint8_t primary;
    uint16_t address;
    uint32_t generic_caps, lighting_caps, sensor_caps, update_caps;
    uint16_t sig_model_count;
    uint16_t *sig_models;
    uint16_t vendor_model_count;
    uint32_t *vendor_models;
};
struct NodeInfo {
    uint8_t kind;
    uint16_t company_id, version_id, product_id;
    uint16_t element_count;
    ElementInfo *elements;
    uint8_t uuid[16];
    uint8_t has_dsn;
    uint8_t dsn[16];
};
struct ProvBlock {
    void (*registered)(uint8_t, uint32_t);
    void (*prov_status)(uint8_t, uint8_t, uint8_t);
    void (*unused2)(void);
    void (*node_provisioned)(const NodeInfo *, uint8_t);
    void (*unused4)(void);
    void (*provisioned_nodes)(uint16_t, const NodeInfo *, uint8_t);
    void (*unused6)(void);
    void (*oob_info_set)(uint8_t, uint8_t);
    void (*node_reset)(uint8_t, uint16_t);
};
struct MsgInfo {
    uint16_t source, destination;
    uint32_t request_id;
    uint8_t to_group;
};
struct ModelBlock {
    void (*registered)(uint8_t, uint32_t);
    void (*model_status)(uint8_t, const uint8_t *, uint16_t, uint32_t, const MsgInfo *, uint8_t);
};

std::string describe(const NodeInfo &n) {
    char head[96];
    std::snprintf(head, sizeof head, "0x%04x cid=0x%04x pid=0x%04x elements=%u", n.element_count ? n.elements[0].address : 0,
                  n.company_id, n.product_id, n.element_count);
    std::string text = head;
    if (n.has_dsn) text += " dsn=" + std::string(reinterpret_cast<const char *>(n.dsn), 16);
    return text;
}

const ProvBlock kProvBlock{
    [](uint8_t s, uint32_t id) { say("prov-registered %u %u", s, unsigned(id)); },
    [](uint8_t c, uint8_t s, uint8_t m) { say("prov-status %u %u %u", c, s, m); },
    nullptr,
    [](const NodeInfo *n, uint8_t s) { say("node-provisioned %u %s", s, describe(*n).c_str()); },
    nullptr,
    [](uint16_t count, const NodeInfo *nodes, uint8_t s) {
        std::string text;
        for (uint16_t i = 0; nodes && i < count; ++i) text += " " + describe(nodes[i]);
        say("prov-nodes %u %u%s", s, count, text.c_str());
    },
    nullptr,
    [](uint8_t c, uint8_t s) { say("oob-set %u %u", c, s); },
    [](uint8_t s, uint16_t a) { say("node-reset %u 0x%04x", s, a); },
};

const ModelBlock kModelBlock{
    [](uint8_t s, uint32_t id) { say("model-registered %u %u", s, unsigned(id)); },
    [](uint8_t c, const uint8_t *payload, uint16_t length, uint32_t opcode, const MsgInfo *info, uint8_t s) {
        say("model-status %u %u 0x%08x 0x%04x 0x%04x %u %u %s", c, s, unsigned(opcode), info->source,
            info->destination, unsigned(info->request_id), info->to_group, hex(payload, length).c_str());
    },
};

struct Functions {
    int (*provRegister)(uint8_t, const ProvBlock *) = nullptr;
    int (*provDeregister)(uint32_t) = nullptr;
    int (*provStart)(uint8_t, uint8_t) = nullptr;
    int (*provStop)(uint8_t) = nullptr;
    int (*provNodes)(uint32_t) = nullptr;
    int (*unprovision)(uint16_t, uint16_t) = nullptr;
    int (*disableMetrics)(void) = nullptr;
    int (*modelRegister)(uint8_t, const ModelBlock *) = nullptr;
    int (*modelDeregister)(uint8_t) = nullptr;
    int (*send)(uint16_t, uint32_t, uint16_t, uint32_t, uint8_t, const uint8_t *, uint8_t, uint32_t) = nullptr;
} fn;

}  // namespace

void loadClientFunctions(void *library) {
    find(library, "mesh_if_register_prov_client", fn.provRegister);
    find(library, "mesh_if_deregister_prov_client", fn.provDeregister);
    find(library, "mesh_if_prov_start", fn.provStart);
    find(library, "mesh_if_prov_stop", fn.provStop);
    find(library, "mesh_if_get_prov_nodes", fn.provNodes);
    find(library, "mesh_if_unprovsion_node", fn.unprovision);
    find(library, "mesh_if_disable_metrics", fn.disableMetrics);
    find(library, "mesh_mgr_model_if_register_callbacks", fn.modelRegister);
    find(library, "mesh_mgr_model_if_deregister_callbacks", fn.modelDeregister);
    find(library, "mesh_mgr_send_model_message", fn.send);
}

bool runClientCommand(const std::string &verb, std::istringstream &in) {
    std::vector<unsigned long> n;
    int result = -1;
    if (verb == "prov-register" && fn.provRegister && numbers(in, n, 1)) {
        result = fn.provRegister(uint8_t(n[0]), &kProvBlock);
    } else if (verb == "prov-deregister" && fn.provDeregister && numbers(in, n, 1)) {
        result = fn.provDeregister(uint32_t(n[0]));
    } else if (verb == "prov-start" && fn.provStart && numbers(in, n, 2)) {
        result = fn.provStart(uint8_t(n[0]), uint8_t(n[1]));
    } else if (verb == "prov-stop" && fn.provStop && numbers(in, n, 1)) {
        result = fn.provStop(uint8_t(n[0]));
    } else if (verb == "prov-nodes" && fn.provNodes && numbers(in, n, 1)) {
        result = fn.provNodes(uint32_t(n[0]));
    } else if (verb == "unprovision" && fn.unprovision && numbers(in, n, 2)) {
        result = fn.unprovision(uint16_t(n[0]), uint16_t(n[1]));
    } else if (verb == "disable-metrics" && fn.disableMetrics) {
        result = fn.disableMetrics();
    } else if (verb == "model-register" && fn.modelRegister && numbers(in, n, 1)) {
        result = fn.modelRegister(uint8_t(n[0]), &kModelBlock);
    } else if (verb == "model-deregister" && fn.modelDeregister && numbers(in, n, 1)) {
        result = fn.modelDeregister(uint8_t(n[0]));
    } else if (verb == "send" && fn.send && numbers(in, n, 4)) {
        // send DESTINATION MODEL OPCODE REQUEST [PAYLOAD-HEX]
        std::string text = "-";
        in >> text;
        std::vector<uint8_t> payload;
        if (!parseHex(text, payload)) {
            say("error %s", verb.c_str());
            return true;
        }
        result = fn.send(0, uint32_t(n[0]), uint16_t(n[1]), uint32_t(n[2]), 0, payload.data(), uint8_t(payload.size()),
                         uint32_t(n[3]));
    } else {
        static const char *const verbs[] = {"prov-register", "prov-deregister", "prov-start", "prov-stop",
                                            "prov-nodes", "unprovision", "disable-metrics", "model-register",
                                            "model-deregister", "send"};
        for (const char *v : verbs)
            if (verb == v) {
                say("error %s", verb.c_str());
                return true;
            }
        return false;
    }
    say("%s %d", verb.c_str(), result);
    return true;
}
