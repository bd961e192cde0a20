// Firmware update commands of the host:
//   dfu-register TYPE, dfu-deregister ID, dfu-start ID ADDRESS PATH [METADATA-HEX],
//   dfu-get ID, dfu-cancel ID, dfu-info-get ID ADDRESS   -> "VERB RESULT"
// and their callbacks: "dfu-registered STATUS ID",
// "dfu-status STATUS NODE IN-PROGRESS PERCENT" and
// "dfu-info STATUS NODE COUNT [FIRMWARE-ID-HEX...]".
#include "meshhost_dfu.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "meshhost_say.h"
#include "meshhost_words.h"

namespace {

using meshhost::find;
using meshhost::hex;
using meshhost::numbers;

struct Status {
    uint16_t node;
    uint32_t in_progress;
    uint8_t progress;
};
struct FwInfo {
    uint8_t *id;
    uint8_t length;
};
struct DfuBlock {
    void (*registered)(uint8_t, uint8_t);
    void (*status)(int, const Status *, uint8_t);
    void (*info)(int, uint16_t, const FwInfo *, uint8_t);
};

const DfuBlock kDfuBlock{
    [](uint8_t s, uint8_t id) { say("dfu-registered %u %u", s, id); },
    [](int s, const Status *r, uint8_t count) {
        if (r && count) say("dfu-status %d 0x%04x %u %u", s, r->node, unsigned(r->in_progress), r->progress);
    },
    [](int s, uint16_t node, const FwInfo *entries, uint8_t count) {
        std::string ids;
        for (uint8_t i = 0; entries && i < count; ++i) ids += " " + hex(entries[i].id, entries[i].length);
        say("dfu-info %d 0x%04x %u%s", s, node, count, ids.c_str());
    },
};

struct Functions {
    int (*reg)(uint8_t, const DfuBlock *) = nullptr;
    int (*dereg)(uint8_t) = nullptr;
    int (*start)(uint16_t, uint32_t, const char *, uint32_t, const uint8_t *, uint32_t) = nullptr;
    int (*get)(uint16_t) = nullptr;
    int (*cancel)(uint16_t) = nullptr;
    int (*info)(uint16_t, uint32_t) = nullptr;
} fn;

bool metadataOf(std::istringstream &in, std::vector<uint8_t> &out) {
    std::string text;
    if (!(in >> text) || text == "-") return true;
    return meshhost::parseHex(text, out, text.size());
}

}  // namespace

void loadDfuFunctions(void *library) {
    find(library, "mesh_mgr_if_dfu_register_callbacks", fn.reg);
    find(library, "mesh_mgr_if_dfu_deregister_callbacks", fn.dereg);
    find(library, "mesh_mgr_if_dfu_fwupdte_start", fn.start);
    find(library, "mesh_mgr_if_dfu_fwupdte_get", fn.get);
    find(library, "mesh_mgr_if_dfu_fwupdte_cancel", fn.cancel);
    find(library, "mesh_mgr_if_dfu_fwupdte_info_get", fn.info);
}

bool runDfuCommand(const std::string &verb, std::istringstream &in) {
    if (verb.compare(0, 4, "dfu-") != 0) return false;
    std::vector<unsigned long> n;
    std::string path;
    std::vector<uint8_t> metadata;
    int result = -1;
    if (verb == "dfu-register" && fn.reg && numbers(in, n, 1)) {
        result = fn.reg(uint8_t(n[0]), &kDfuBlock);
    } else if (verb == "dfu-deregister" && fn.dereg && numbers(in, n, 1)) {
        result = fn.dereg(uint8_t(n[0]));
    } else if (verb == "dfu-start" && fn.start && numbers(in, n, 2) && (in >> path) && metadataOf(in, metadata)) {
        result = fn.start(uint16_t(n[0]), uint32_t(n[1]), path.data(), uint32_t(path.size()), metadata.data(),
                          uint32_t(metadata.size()));
    } else if (verb == "dfu-get" && fn.get && numbers(in, n, 1)) {
        result = fn.get(uint16_t(n[0]));
    } else if (verb == "dfu-cancel" && fn.cancel && numbers(in, n, 1)) {
        result = fn.cancel(uint16_t(n[0]));
    } else if (verb == "dfu-info-get" && fn.info && numbers(in, n, 2)) {
        result = fn.info(uint16_t(n[0]), uint32_t(n[1]));
    } else {
        say("error %s", verb.c_str());
        return true;
    }
    say("%s %d", verb.c_str(), result);
    return true;
}
