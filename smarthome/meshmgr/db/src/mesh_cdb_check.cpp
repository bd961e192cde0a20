// An incoming database checked against the current one, and this
// speaker's own entry found in a database.
#include <ctime>
#include <cstdio>
#include <vector>

#include "mesh_cdb_internal.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_metrics.h"
#include "mesh_mgr_util.h"

using namespace meshcdb;

namespace {

constexpr uint8_t kDefaultSpeakerAddresses = 50;

enum Reason : uint32_t { kMissing = 0, kBlacklisted = 1 };

struct Mismatch {
    uint16_t address;
    uint8_t uuid[16];
    uint32_t reason;
};

bool sameUuid(const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, 16) == 0; }

const mesh_cdb_node *nodeIn(const mesh_cdb *cdb, uint16_t address) {
    for (const mesh_cdb_node *n = cdb->nodes.first; n; n = n->next)
        if (n->unicast_address == address) return n;
    return nullptr;
}

const mesh_cdb_provisioner *provisionerIn(const mesh_cdb *cdb, const uint8_t *uuid) {
    for (const mesh_cdb_provisioner *p = cdb->provisioners.first; p; p = p->next)
        if (sameUuid(p->uuid, uuid)) return p;
    return nullptr;
}

// Runs one check over the current database's nodes; false when it could
// not run (the mismatches it found are listed either way).
template <typename Test>
bool check(const mesh_cdb *incoming, const uint8_t *prov_uuid, bool ownRangeOnly, Test isMismatch, Reason reason,
           std::vector<Mismatch> &out) {
    if (!sameUuid(prov_uuid, state().tessel_prov_uuid)) {
        MESH_LOGI("Incoming prov UUID different than current tessel prov UUID, skip local nodes check");
        return true;
    }
    const mesh_cdb *local = state().current;
    const mesh_cdb_provisioner *p = local ? provisionerIn(local, prov_uuid) : nullptr;
    if (!p) {
        MESH_LOGE("Failed to find provisioner instance with given UUID");
        return false;
    }
    for (const mesh_cdb_node *n = local->nodes.first; n; n = n->next) {
        if (ownRangeOnly && !mesh_cdb_is_node_in_prov_address_range(n, p)) continue;
        if (!isMismatch(n, nodeIn(incoming, n->unicast_address))) continue;
        Mismatch m{n->unicast_address, {}, reason};
        std::memcpy(m.uuid, n->uuid, 16);
        out.push_back(m);
    }
    return true;
}

void encode(const Mismatch &m, mesh_cdb_node_mismatch &entry) { mesh_cdb_mismatch_fill(&entry, m.address, m.uuid, m.reason); }

void countDuplicate() {
    static const char kName[] = "mesh_cdb_duplicate_address";
    mesh_mlogc(MESH_MGR_TAG, MESH_MGR_METRIC_PROGRAM, "x1wu/2/02880400", MESH_MGR_METRIC_COMPONENT, "cdb_load", kName, 1,
               "count", kName);
}

bool timeOf(const char *text, std::time_t *out) {
    if (!text || !out) return false;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::sscanf(text, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    *out = std::mktime(&tm);
    return true;
}

}  // namespace

extern "C" {

void mesh_cdb_mismatch_fill(mesh_cdb_node_mismatch *entry, uint16_t address, const uint8_t *uuid, uint32_t reason) {
    uint8_t *b = entry->bytes;
    b[0] = uint8_t(address);
    b[1] = uint8_t(address >> 8);
    std::memcpy(b + 2, uuid, 16);
    for (int i = 0; i < 4; ++i) b[18 + i] = uint8_t(reason >> (8 * i));
}

uint16_t mesh_cdb_mismatch_address(const mesh_cdb_node_mismatch *entry) {
    return uint16_t(entry->bytes[0] | entry->bytes[1] << 8);
}

uint32_t mesh_cdb_mismatch_reason(const mesh_cdb_node_mismatch *entry) {
    uint32_t reason = 0;
    for (int i = 0; i < 4; ++i) reason |= uint32_t(entry->bytes[18 + i]) << (8 * i);
    return reason;
}

int mesh_cdb_is_node_in_prov_address_range(const mesh_cdb_node *node, const mesh_cdb_provisioner *provisioner) {
    if (!node || !provisioner) {
        MESH_LOGE("Invalid params");
        return 0;
    }
    for (const mesh_cdb_addr_range *r = provisioner->unicast_ranges.first; r; r = r->next)
        if (node->unicast_address >= r->low && node->unicast_address <= r->high) return 1;
    return 0;
}

mesh_cdb_result mesh_cdb_compare_cdb(const mesh_cdb *incoming, const uint8_t *prov_uuid, uint16_t *count,
                                     mesh_cdb_node_mismatch **entries) {
    if (!prov_uuid || !count || !entries) {
        MESH_LOGE("Invalid input references provided, one of them in NULL");
        return MESH_CDB_FAILURE;
    }
    *count = 0;
    *entries = nullptr;
    if (!incoming) {
        MESH_LOGE("Invalid incoming cdb");
        return MESH_CDB_INVALID_PARAM;
    }
    std::vector<Mismatch> found;
    const bool localRan = check(
        incoming, prov_uuid, true,
        [](const mesh_cdb_node *n, const mesh_cdb_node *theirs) {
            if (theirs) return false;
            MESH_LOGE("Node %d not found in incoming CDB", n->unicast_address);
            return true;
        },
        kMissing, found);
    const bool configRan = check(
        incoming, prov_uuid, false,
        [](const mesh_cdb_node *n, const mesh_cdb_node *theirs) {
            if (!theirs || !n->blacklisted || theirs->blacklisted) return false;
            MESH_LOGE("Node %d has different config blocklist status %d in incoming CDB", n->unicast_address,
                      theirs->blacklisted);
            return true;
        },
        kBlacklisted, found);
    if (found.empty()) return localRan && configRan ? MESH_CDB_SUCCESS : MESH_CDB_FAILURE;
    auto *array = static_cast<mesh_cdb_node_mismatch *>(
        blemeshOsal_heapCalloc(found.size(), sizeof(mesh_cdb_node_mismatch)));
    if (!array) {
        MESH_LOGE("Failed to allocate memory for node_array");
        return MESH_CDB_FAILURE;
    }
    for (size_t i = 0; i < found.size(); ++i) encode(found[i], array[i]);
    *count = uint16_t(found.size());
    *entries = array;
    return MESH_CDB_MISMATCH;
}

mesh_cdb_result mesh_cdb_api_compare_cdb(const mesh_cdb *incoming, const uint8_t *prov_uuid, uint16_t *count,
                                         mesh_cdb_node_mismatch **entries) {
    return mesh_cdb_compare_cdb(incoming, prov_uuid, count, entries);
}

mesh_cdb_result mesh_cdb_check_duplicate_unicast_address(const mesh_cdb *cdb) {
    if (!cdb) {
        MESH_LOGE("Invalid incoming cdb");
        return MESH_CDB_INVALID_PARAM;
    }
    bool duplicate = false;
    for (const mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) {
        int same = 0;
        for (const mesh_cdb_node *m = cdb->nodes.first; m; m = m->next) same += m->unicast_address == n->unicast_address;
        if (same > 1) {
            MESH_LOGE("Duplicate node unicast address found in incoming CDB");
            countDuplicate();
            duplicate = true;
        }
    }
    return duplicate ? MESH_CDB_FAILURE : MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_check_duplicate_unicast_address(const mesh_cdb *cdb) {
    return mesh_cdb_check_duplicate_unicast_address(cdb);
}

mesh_cdb_result mesh_cdb_is_incoming_cdb_older(const mesh_cdb *incoming, uint8_t *older) {
    if (!incoming || !older) return MESH_CDB_INVALID_PARAM;
    std::time_t mine = 0, theirs = 0;
    const mesh_cdb *local = state().current;
    if (!local || !timeOf(local->timestamp, &mine)) {
        MESH_LOGE("Failed to convert current CDB timstamp");
        return MESH_CDB_FAILURE;
    }
    if (!timeOf(incoming->timestamp, &theirs)) {
        MESH_LOGE("Failed to convert incoming CDB timstamp");
        return MESH_CDB_FAILURE;
    }
    *older = theirs < mine ? 1 : 0;
    if (*older) MESH_LOGI("Current timestamp is newer than incoming");
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_load_tessel_info(const mesh_cdb *cdb, const uint8_t *prov_uuid) {
    if (!cdb || !prov_uuid) {
        MESH_LOGE("Invalid cdb or prov uuid reference provided");
        return MESH_CDB_FAILURE;
    }
    for (const mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) {
        if (!sameUuid(n->uuid, prov_uuid)) continue;
        for (const mesh_cdb_provisioner *p = cdb->provisioners.first; p; p = p->next) {
            if (!sameUuid(p->uuid, prov_uuid) || !mesh_cdb_is_node_in_prov_address_range(n, p)) continue;
            uint8_t elements = 0;
            for (const mesh_cdb_element *e = n->elements.first; e; e = e->next) ++elements;  // taken as 8 bits
            state().tessel_address = n->unicast_address;
            state().tessel_count = elements ? elements : kDefaultSpeakerAddresses;
            std::memcpy(state().tessel_prov_uuid, prov_uuid, 16);
            MESH_LOGI("Found matched prov UUID. set as Tessel addr 0x%04x num_addr %u", state().tessel_address,
                      state().tessel_count);
            return MESH_CDB_SUCCESS;
        }
    }
    char text[33];
    MESH_LOGE("Failed to find a valid tessel node with prov uuid: %s", bytes_to_hex(prov_uuid, 16, text, sizeof text));
    return MESH_CDB_FAILURE;
}

mesh_cdb_result mesh_cdb_api_load_tessel_info(const mesh_cdb *cdb, const uint8_t *prov_uuid) {
    return mesh_cdb_load_tessel_info(cdb, prov_uuid);
}

}  // extern "C"
