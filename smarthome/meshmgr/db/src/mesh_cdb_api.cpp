// Questions and updates on the current database.
#include <cmath>
#include <cstdio>

#include "mesh_cdb_internal.h"
#include "mesh_mgr_log.h"

using namespace meshcdb;

namespace {

// Answers questions about the current database and changes it in memory; nothing here writes the
// file. Entry points fetch the database from state() and give up when it is not set. Model updates
// go from node address to node, from address offset to element and from id to model, then append
// to or overwrite the record found. The speaker's address and provisioner UUID also live in
// state(), and the range tests and the address allocator depend on them being loaded first.
constexpr uint16_t kReservedSpeakerAddresses = 50;
// A range counts as full above this value, not at it: 80 percent is still usable and 81 is full.
constexpr uint8_t kRangeFullPercent = 80;
// The transmit count is a three-bit field, so larger input is cut: 9 becomes 1.
constexpr uint8_t kTransmitCountMask = 0x7;
// Number of serial bytes that go into a node name. The input carries no terminator, so this length
// is what bounds the read.
constexpr size_t kDsnLength = 16;

// Logs the missing database here, so callers return an error without logging it again.
mesh_cdb *current() {
    mesh_cdb *cdb = state().current;
    if (!cdb) MESH_LOGE("Failed to get CDB, is it initialized?");
    return cdb;
}

// Lists store no length, so each call walks the whole list. Works for any record linked by `next`.
template <typename List>
uint16_t countOf(const List &list) {
    uint16_t n = 0;
    for (auto *e = list.first; e; e = e->next) ++n;
    return n;
}

// The first node with `address`, blacklisted ones included unless skipped.
mesh_cdb_node *nodeAt(uint16_t address, bool skipBlacklisted) {
    // Only the node's first address is compared. For a node at 0x0100 with three elements, 0x0101
    // finds nothing here, while mesh_cdb_api_get_node_reference would find the node.
    mesh_cdb *cdb = current();
    if (!cdb) return nullptr;
    for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next)
        if (n->unicast_address == address && !(skipBlacklisted && n->blacklisted)) return n;
    return nullptr;
}

// The bytes are stored high byte first, so C0 01 compares as 0xC001. The length is tested before
// the bytes are read, which keeps 16-byte labels and empty addresses from matching.
bool addressIs(const mesh_cdb_addr_uuid &a, uint16_t address) {
    return a.length == 2 && a.bytes && uint16_t(a.bytes[0] << 8 | a.bytes[1]) == address;
}

bool setAddress(mesh_cdb_addr_uuid &a, uint16_t address) {
    // The new block is obtained before the old one is released, so when memory runs out the
    // previous address stays in place and the caller can simply report failure.
    auto *bytes = static_cast<uint8_t *>(blemeshOsal_heapMalloc(2));
    if (!bytes) return false;
    bytes[0] = uint8_t(address >> 8);
    bytes[1] = uint8_t(address);
    freeAddrUuid(a);
    a.bytes = bytes;
    a.length = 2;
    return true;
}

mesh_cdb_element *elementOf(mesh_cdb_node *n, uint16_t elementAddress) {
    // Without this test the subtraction below would wrap: 0x00FF minus 0x0100 gives 0xFFFF in 16
    // bits, which would then be searched for as an index.
    if (elementAddress < n->unicast_address) {
        MESH_LOGE("Invalid element address; should be >= node address\n");
        return nullptr;
    }
    // The offset is matched against the stored index, not against the position in the list, so the
    // order of the elements does not matter here.
    const uint16_t index = uint16_t(elementAddress - n->unicast_address);
    for (mesh_cdb_element *e = n->elements.first; e; e = e->next)
        if (e->index == index) return e;
    return nullptr;
}

// Returns the first match in list order and compares the model id only.
mesh_cdb_model *modelOf(mesh_cdb_element *e, uint16_t modelId) {
    for (mesh_cdb_model *m = e->models.first; m; m = m->next)
        if (m->model_id == modelId) return m;
    return nullptr;
}

// The model of a node, element and model id; later nodes of the same
// address are tried when an earlier one lacks the element or model.
mesh_cdb_model *findModel(uint16_t node, uint16_t element, uint16_t modelId, bool skipBlacklisted) {
    mesh_cdb *cdb = current();
    if (!cdb) return nullptr;
    for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) {
        if (n->unicast_address != node || (skipBlacklisted && n->blacklisted)) continue;
        mesh_cdb_element *e = elementOf(n, element);
        // A missing element or model does not end the search; it moves on to the next node entry
        // with the same address.
        if (mesh_cdb_model *m = e ? modelOf(e, modelId) : nullptr) return m;
    }
    return nullptr;
}

// Compares 16 bytes, which suits device keys as well as UUIDs. Both pointers must be non-null.
bool sameUuid(const uint8_t *a, const uint8_t *b) { return std::memcmp(a, b, 16) == 0; }

// The provisioner entries whose UUID is the speaker's.
template <typename Fn>
void forSpeakerProvisioners(mesh_cdb *cdb, Fn fn) {
    // The callback cannot stop the walk, so a caller that wants only the first match has to
    // remember it itself.
    for (mesh_cdb_provisioner *p = cdb->provisioners.first; p; p = p->next)
        if (sameUuid(p->uuid, state().tessel_prov_uuid)) fn(p);
}

bool inRanges(const mesh_cdb_provisioner *p, uint16_t address, bool group) {
    for (const mesh_cdb_addr_range *r = group ? p->group_ranges.first : p->unicast_ranges.first; r; r = r->next) {
        // Both ends are inclusive: for the range 100 to 200, 100 and 200 are inside and 201 is
        // not.
        if (address >= r->low && address <= r->high) {
            MESH_LOGD("Given address [%04x] in between [%04x - %04x]", address, r->low, r->high);
            return true;
        }
    }
    return false;
}

int inSpeakerRange(uint16_t address, bool group) {
    // Zero means the speaker's details have not been loaded, and then there is no speaker UUID to
    // match provisioners with.
    if (!state().tessel_address) {
        MESH_LOGE("Failed to get tessel src address, is CDB initialized with prov UUID?");
        return 0;
    }
    mesh_cdb *cdb = current();
    if (!cdb) return 0;
    bool found = false;
    // Once one provisioner has matched, the short circuit skips the range search for the remaining
    // ones.
    forSpeakerProvisioners(cdb, [&](mesh_cdb_provisioner *p) { found = found || inRanges(p, address, group); });
    if (found) return 1;
    // A miss is logged as debug for a group address and as an error for a unicast address,
    // although both return 0.
    if (group) MESH_LOGD("No valid address range for the given address to fall into");
    else MESH_LOGE("No valid address range for the given address to fall into");
    return 0;
}

}  // namespace

extern "C" {

mesh_cdb_result mesh_cdb_api_get_num_net_keys(uint16_t *count) {
    // The database is checked before the pointer, so a null `count` with no database yields
    // MESH_CDB_FAILURE, not MESH_CDB_INVALID_PARAM.
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    if (!count) return MESH_CDB_INVALID_PARAM;
    *count = countOf(cdb->net_keys);
    MESH_LOGD("Num net keys found: %d", *count);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_get_num_app_keys(uint16_t *count) {
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    if (!count) return MESH_CDB_INVALID_PARAM;
    *count = countOf(cdb->app_keys);
    return MESH_CDB_SUCCESS;
}

// Each node record holds one device key, so the number of nodes is the answer. Blacklisted nodes
// are counted as well.
mesh_cdb_result mesh_cdb_api_get_num_device_keys(uint16_t *count) {
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    if (!count) return MESH_CDB_INVALID_PARAM;
    *count = countOf(cdb->nodes);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_get_net_key_at_index(uint16_t index, mesh_cdb_netkey **out) {
    if (!out) {
        MESH_LOGE("Invalid output reference provided");
        return MESH_CDB_INVALID_PARAM;
    }
    *out = nullptr;
    // The output is cleared before this point, so after a failure the caller holds null and not a
    // pointer from an earlier call.
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    for (mesh_cdb_netkey *k = cdb->net_keys.first; k; k = k->next) {
        if (k->index == index) {
            *out = k;
            return MESH_CDB_SUCCESS;
        }
    }
    MESH_LOGE("Net key for index: %d not found", index);
    return MESH_CDB_FAILURE;
}

mesh_cdb_result mesh_cdb_api_get_app_key_at_index(uint16_t index, mesh_cdb_appkey **out) {
    if (!out) {
        MESH_LOGE("Invalid output reference provided");
        return MESH_CDB_INVALID_PARAM;
    }
    *out = nullptr;
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    for (mesh_cdb_appkey *k = cdb->app_keys.first; k; k = k->next) {
        if (k->index == index) {
            *out = k;
            return MESH_CDB_SUCCESS;
        }
    }
    MESH_LOGE("App key for index: %d not found", index);
    return MESH_CDB_FAILURE;
}

mesh_cdb_result mesh_cdb_api_add_nw_key(void) { return MESH_CDB_NOT_SUPPORTED; }
mesh_cdb_result mesh_cdb_api_add_app_key(void) { return MESH_CDB_NOT_SUPPORTED; }

mesh_cdb_result mesh_cdb_api_add_device_key(const mesh_cdb_device_key *key) {
    if (!key) return MESH_CDB_INVALID_PARAM;
    mesh_cdb_node *n = nodeAt(key->address, false);
    if (!n) {
        MESH_LOGE("Failed to find a node with device key: \n");
        return MESH_CDB_FAILURE;
    }
    // The key is written only when it differs, so the log line marks a real change. It names the
    // address and leaves the key bytes out.
    if (!sameUuid(n->device_key, key->key)) {
        MESH_LOGI("Mismatch between device key for node addr: %d. Updating\n", key->address);
        std::memcpy(n->device_key, key->key, 16);
    }
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_update_default_ttl(uint16_t address, uint32_t ttl) {
    mesh_cdb_node *n = nodeAt(address, false);
    if (!n) {
        MESH_LOGE("Failed to find a node with address: %d to update default TTL\n", address);
        return MESH_CDB_FAILURE;
    }
    // Comparing first limits the log message to real changes; the value stored at the end is the
    // same either way.
    if (n->default_ttl != ttl) {
        MESH_LOGI("Mismatch in default ttl, updating\n");
        n->default_ttl = ttl;
    }
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_set_node_relay(uint16_t address, uint8_t count, uint32_t interval) {
    mesh_cdb_node *n = nodeAt(address, false);
    if (!n) {
        MESH_LOGE("Failed to find node %d to update relay retransmit info", address);
        return MESH_CDB_FAILURE;
    }
    n->relay_retransmit_count = count & kTransmitCountMask;
    n->relay_retransmit_interval = interval;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_set_network_trans(uint16_t address, uint8_t count, uint32_t interval) {
    // Unlike the relay setter, this passes over blacklisted entries, so a later node with the same
    // address can receive the setting.
    mesh_cdb_node *n = nodeAt(address, true);
    if (!n) {
        MESH_LOGE("Failed to find node %d to set network transmit", address);
        return MESH_CDB_FAILURE;
    }
    n->network_transmit_count = count & kTransmitCountMask;
    n->network_transmit_interval = interval;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_set_name(uint16_t address, const uint8_t serial[16]) {
    mesh_cdb_node *n = nodeAt(address, false);
    if (!n || !serial) {
        MESH_LOGE("Failed to find node %d to update DSN info", address);
        return MESH_CDB_FAILURE;
    }
    // Room for the four characters of the prefix, 16 of the serial and the terminator: 21 bytes.
    char name[4 + kDsnLength + 1];
    // The precision stops the read after 16 bytes, which is needed because the serial need not end
    // in a zero byte. A zero byte inside it ends the name earlier.
    std::snprintf(name, sizeof name, "DSN:%.*s", int(kDsnLength), reinterpret_cast<const char *>(serial));
    // Copied before the old name is released, so a failed allocation leaves the node with its
    // previous name.
    char *copy = copyText(name);
    if (!copy) return MESH_CDB_FAILURE;
    blemeshOsal_heapFree(n->name);
    n->name = copy;
    n->has_name = 1;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_set_config_complete(uint16_t address) {
    mesh_cdb_node *n = nodeAt(address, false);
    if (!n) {
        MESH_LOGD("Failed to get node to set config complete");
        return MESH_CDB_FAILURE;
    }
    n->config_complete = 1;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_set_node_blacklisted(uint16_t address, uint8_t flag) {
    mesh_cdb_node *n = nodeAt(address, false);
    if (!n) {
        MESH_LOGW("Failed to blacklist node: %04x, is it in the network?", address);
        return MESH_CDB_FAILURE;
    }
    // Only the mark changes. The node keeps its place in the list, its keys and its addresses.
    n->blacklisted = flag;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_node_add_app_key(uint16_t address, uint16_t app_key_index) {
    mesh_cdb_node *n = nodeAt(address, false);
    auto *k = n ? newEntry<mesh_cdb_node_key>() : nullptr;
    if (!k) {
        MESH_LOGE("Failed to add node app key info with given params");
        return MESH_CDB_FAILURE;
    }
    k->index = app_key_index;
    // Appending keeps the first entry, which is the primary application key, unchanged. No search
    // for an existing entry with the same index is made.
    append(n->app_keys, k);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_remove_node_by_address(mesh_cdb *cdb, uint16_t address) {
    if (!cdb) return MESH_CDB_INVALID_PARAM;
    // The speaker's own node must stay, so this test comes before the search and applies to
    // whichever database is passed in.
    if (address == state().tessel_address) {
        MESH_LOGE("Cannot remove tessel node with address: %d", address);
        return MESH_CDB_FAILURE;
    }
    mesh_cdb_node *prev = nullptr;
    int index = 0;
    for (mesh_cdb_node *n = cdb->nodes.first; n; prev = n, n = n->next, ++index) {
        if (n->unicast_address != address) continue;
        MESH_LOGD("Found node at index: %d\n", index);
        // With no predecessor the node is the head, so the list's `first` has to move instead of a
        // `next` link.
        if (prev) prev->next = n->next;
        else cdb->nodes.first = n->next;
        // The tail must follow when the last node goes, because new nodes are attached there. For
        // a list of one node `prev` is null, which leaves both ends null.
        if (cdb->nodes.last == n) cdb->nodes.last = prev;
        // The contents go first and the record after them, since freeNode still has to read the
        // record. Unlinking is already complete by now.
        freeNode(n);
        blemeshOsal_heapFree(n);
        return MESH_CDB_SUCCESS;
    }
    MESH_LOGE("No element with address: %d found in nodes list\n", address);
    return MESH_CDB_FAILURE;
}

mesh_cdb_result mesh_cdb_api_remove_node(uint16_t address) {
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    return mesh_cdb_remove_node_by_address(cdb, address);
}

mesh_cdb_result mesh_cdb_api_update_nodes(void) { return MESH_CDB_SUCCESS; }

mesh_cdb_result mesh_cdb_api_model_app_bind(uint16_t node, uint16_t element, uint16_t app_key_index,
                                            uint16_t model_id) {
    mesh_cdb_model *m = findModel(node, element, model_id, false);
    if (!m) {
        MESH_LOGE("Failed to bind appkey for model with given params");
        return MESH_CDB_FAILURE;
    }
    // Binding the same key twice is a success that adds nothing, so repeating a request does not
    // grow the list.
    if (mesh_cdb_api_is_app_key_bound_to_model(m, app_key_index)) {
        MESH_LOGI("Given model already bound to app key: %d", app_key_index);
        return MESH_CDB_SUCCESS;
    }
    auto *b = newEntry<mesh_cdb_u16_entry>();
    if (!b) return MESH_CDB_FAILURE;
    b->value = app_key_index;
    append(m->bind, b);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_model_sub_add(uint16_t node, uint16_t element, uint16_t subscription,
                                           uint16_t model_id) {
    mesh_cdb_model *m = findModel(node, element, model_id, false);
    auto *s = m ? newEntry<mesh_cdb_addr_uuid>() : nullptr;
    if (!s || !setAddress(*s, subscription)) {
        // The entry is not linked yet and setAddress keeps no block when it fails, so there is
        // only the record itself to release.
        blemeshOsal_heapFree(s);
        MESH_LOGE("Failed to add node subscription with given params");
        return MESH_CDB_FAILURE;
    }
    // There is no duplicate check here, unlike for bindings: adding the same address twice leaves
    // two entries.
    append(m->subscriptions, s);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_model_pub_add(uint16_t node, uint16_t element, uint16_t model_id,
                                           uint16_t publish_address, uint16_t app_key_index, uint8_t ttl,
                                           uint8_t period_steps, uint8_t period_resolution, int32_t credentials,
                                           uint16_t retransmit_count, uint16_t retransmit_interval) {
    mesh_cdb_model *m = findModel(node, element, model_id, true);
    // The address is the only step that allocates, so it comes first. If it fails, the rest of the
    // model's publication settings are still the old ones.
    if (!m || !setAddress(m->pub_address, publish_address)) {
        MESH_LOGE("Failed to find node %d to model publication information", node);
        return MESH_CDB_FAILURE;
    }
    m->has_publication = 1;
    m->pub_app_key_index = app_key_index;
    m->pub_ttl = ttl;
    // Steps fill bits 0 to 5 and the resolution starts at bit 6: 10 steps with resolution 2 give
    // 10 + 128 = 138. Steps must stay below 64, or they would run into the resolution bits.
    m->pub_period = uint32_t(period_steps | (period_resolution << 6));
    m->pub_credentials = credentials;
    m->retransmit_count = retransmit_count;
    m->retransmit_interval = retransmit_interval;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_add_empty_elements_for_prov_node(mesh_cdb_node *node, uint16_t count) {
    if (!node) return MESH_CDB_INVALID_PARAM;
    // Existing elements are dropped so that the new indexes can start at 0. A count of 0 therefore
    // leaves the node without elements and still succeeds.
    clear(node->elements, freeElement);
    for (uint16_t i = 0; i < count; ++i) {
        auto *e = newEntry<mesh_cdb_element>();
        if (!e) {
            MESH_LOGE("Failed to allocate empty element");
            // Empties the list again, so the caller sees either all requested elements or none.
            clear(node->elements, freeElement);
            return MESH_CDB_FAILURE;
        }
        // The index is the address offset that elementOf searches for: a count of 3 gives offsets
        // 0, 1 and 2.
        e->index = i;
        append(node->elements, e);
    }
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_add_provisioned_node(uint16_t address, const uint8_t uuid[16], uint16_t net_key_index,
                                                  const uint8_t device_key[16], uint16_t elements) {
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    if (!uuid || !device_key) return MESH_CDB_INVALID_PARAM;
    // The node is built outside the database and linked as the last step, so a failure on the way
    // leaves the node list untouched.
    auto *n = newEntry<mesh_cdb_node>();
    if (!n) {
        MESH_LOGE("Failed to allocate memory for new provisioned node in CDB\n");
        return MESH_CDB_FAILURE;
    }
    n->unicast_address = address;
    std::memcpy(n->uuid, uuid, 16);
    std::memcpy(n->device_key, device_key, 16);
    n->security = copyText("high");
    auto *key = newEntry<mesh_cdb_node_key>();
    mesh_cdb_result result = MESH_CDB_SUCCESS;
    if (!n->security) {
        MESH_LOGE("Failed to allocate memory for new provisioned node security field");
        result = MESH_CDB_FAILURE;
    } else if (!key) {
        MESH_LOGE("Failed to allocate node nw key object");
        result = MESH_CDB_FAILURE;
    } else {
        key->index = net_key_index;
        append(n->net_keys, key);
        // The node owns the key entry from here on. Clearing the pointer keeps the common release
        // below from freeing an entry that is still linked.
        key = nullptr;
        if (mesh_cdb_api_add_empty_elements_for_prov_node(n, elements) != MESH_CDB_SUCCESS) {
            MESH_LOGE("Failed to add empty elements to CDB node");
            result = MESH_CDB_FAILURE;
        }
    }
    blemeshOsal_heapFree(key);
    if (result != MESH_CDB_SUCCESS) {
        // Releases whatever was attached so far, including the key entry if it was already linked,
        // and then the record itself.
        freeNode(n);
        blemeshOsal_heapFree(n);
        return result;
    }
    // From here on the node can be found by lookups and its addresses count as taken.
    append(cdb->nodes, n);
    MESH_LOGI("Node: %04x configComplete: %d", address, n->config_complete);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_node_clear_existing_elements(mesh_cdb_node *node) {
    if (!node) return MESH_CDB_FAILURE;
    if (node->elements.first)
        MESH_LOGW("The given node: %d has non-zero elements, we will be replacing it", node->unicast_address);
    // Bindings, subscriptions and publication settings belong to the models inside the elements,
    // so they go too.
    clear(node->elements, freeElement);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_populate_elements_from_composition_data(mesh_cdb_node *node,
                                                                     const mesh_cdb_comp_data *composition) {
    if (!node || !composition) return MESH_CDB_INVALID_PARAM;
    if (mesh_cdb_api_node_clear_existing_elements(node) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Failed to remove existing element data");
        return MESH_CDB_FAILURE;
    }
    for (uint16_t i = 0; i < composition->element_count; ++i) {
        const mesh_cdb_comp_element &source = composition->elements[i];
        auto *e = newEntry<mesh_cdb_element>();
        if (!e) return MESH_CDB_FAILURE;
        // The index follows the order of the composition data, which makes the element's address
        // the node's address plus `i`.
        e->index = i;
        e->location = source.location;
        // Each record is linked as soon as it is made, before its children are added. If a later
        // allocation fails, all that was built already belongs to the node and is released with
        // it.
        append(node->elements, e);
        for (uint16_t s = 0; s < source.sig_model_count; ++s) {
            auto *m = newEntry<mesh_cdb_model>();
            if (!m) return MESH_CDB_FAILURE;
            m->model_id = source.sig_models[s];
            append(e->models, m);
        }
        // Vendor models follow the standard ones in the same list, and lookups that return the
        // first match see them in that order.
        for (uint16_t v = 0; v < source.vendor_model_count; ++v) {
            auto *m = newEntry<mesh_cdb_model>();
            if (!m) return MESH_CDB_FAILURE;
            m->model_id = source.vendor_models[v].model_id;
            m->vendor = 1;
            m->company_id = source.vendor_models[v].company_id;
            append(e->models, m);
        }
    }
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_update_node_composition_data(mesh_cdb_node *node, const mesh_cdb_comp_data *c) {
    if (!current()) return MESH_CDB_FAILURE;
    if (!node || !c) {
        MESH_LOGE("Invalid composition data reference in given node\n");
        return MESH_CDB_FAILURE;
    }
    // Both strings are copied before any field is changed, so running out of memory here leaves
    // the node as it was.
    char *security = copyText("high");
    char *name = copyText("nodeName");
    if (!security || !name) {
        if (!security) MESH_LOGE("Failed to allocate memory for node security\n");
        else MESH_LOGE("Failed to allocate memory for node name\n");
        blemeshOsal_heapFree(security);
        blemeshOsal_heapFree(name);
        return MESH_CDB_FAILURE;
    }
    node->has_composition = 1;
    node->cid = c->cid;
    node->pid = c->pid;
    node->vid = c->vid;
    node->has_crpl = 1;
    node->crpl = c->crpl;
    // Each line keeps one bit in place: features of 0x000B give relay 1, proxy 2, friend 0 and low
    // power 8.
    node->relay = c->features & 1;
    node->proxy = c->features & 2;
    node->friend_feature = c->features & 4;
    node->low_power = c->features & 8;
    blemeshOsal_heapFree(node->security);
    node->security = security;
    // These fixed values replace whatever the TTL, relay and network transmit setters stored
    // before, so those calls have to come after this one.
    node->default_ttl = 127;
    node->network_transmit_count = 1;
    node->network_transmit_interval = 10;
    node->relay_retransmit_count = 1;
    node->relay_retransmit_interval = 10;
    // Replaces any earlier name, including one from mesh_cdb_api_set_name. To keep a serial-based
    // name, set it after the composition data.
    blemeshOsal_heapFree(node->name);
    node->name = name;
    node->has_name = 1;
    // The elements are replaced last. A failure here is returned although the fields above have
    // already changed.
    return mesh_cdb_api_populate_elements_from_composition_data(node, c);
}

mesh_cdb_result mesh_cdb_add_node(mesh_cdb_node *node, mesh_cdb *cdb) {
    if (!node || !cdb) {
        MESH_LOGE("Invalid input references given for node addition\n");
        return MESH_CDB_INVALID_PARAM;
    }
    // A node given here must be ready for use, with a non-zero address and at least one network
    // key, application key and element. These tests come before linking, so a refused node does
    // not reach the list.
    if (!node->unicast_address || !node->net_keys.first || !node->app_keys.first || !node->elements.first) {
        std::printf("Invalid node object given to add to mesh cdb\n");
        return MESH_CDB_INVALID_PARAM;
    }
    append(cdb->nodes, node);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_get_node_reference(mesh_cdb_node **out, uint16_t address) {
    if (!out) {
        MESH_LOGE("Invalid node reference provided");
        return MESH_CDB_INVALID_PARAM;
    }
    *out = nullptr;
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) {
        if (n->blacklisted) continue;
        const uint32_t count = countOf(n->elements);
        // Any element's address finds its node: at 0x0100 with three elements, 0x0100 to 0x0102
        // match and 0x0103 does not. The sum is taken in 32 bits so that it cannot wrap near
        // 0xFFFF. A node without elements matches its own address only.
        const bool inside = count ? address >= n->unicast_address && uint32_t(address) < n->unicast_address + count
                                  : address == n->unicast_address;
        if (inside) {
            *out = n;
            return MESH_CDB_SUCCESS;
        }
    }
    return MESH_CDB_FAILURE;
}

mesh_cdb_result mesh_cdb_api_get_node_reference_by_uuid(mesh_cdb_node **out, const uint8_t uuid[16]) {
    if (!out) return MESH_CDB_INVALID_PARAM;
    *out = nullptr;
    mesh_cdb *cdb = current();
    if (!cdb || !uuid) return MESH_CDB_FAILURE;
    for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) {
        // A UUID can occur more than once, for example after a device joined again. The first
        // configured entry wins; with none configured, the last match is kept, because each match
        // overwrites the one before.
        if (!sameUuid(n->uuid, uuid)) continue;
        *out = n;
        if (n->config_complete) break;
    }
    return *out ? MESH_CDB_SUCCESS : MESH_CDB_FAILURE;
}

mesh_cdb_result mesh_cdb_api_get_node_address(const mesh_cdb_node *node, uint16_t *out) {
    if (!node || !out) return MESH_CDB_INVALID_PARAM;
    *out = node->unicast_address;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_get_node_primary_net_key_index(const mesh_cdb_node *node, uint16_t *out) {
    if (!node || !out) {
        MESH_LOGE("Invalid node reference / output reference provided");
        return MESH_CDB_INVALID_PARAM;
    }
    // The first list entry is the primary key. An empty list is a failure and leaves `out`
    // unwritten.
    if (!node->net_keys.first) return MESH_CDB_FAILURE;
    *out = node->net_keys.first->index;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_get_node_primary_app_key_index(const mesh_cdb_node *node, uint16_t *out) {
    if (!node || !out) {
        MESH_LOGE("Invalid node reference / output reference provided");
        return MESH_CDB_INVALID_PARAM;
    }
    if (!node->app_keys.first) return MESH_CDB_FAILURE;
    *out = node->app_keys.first->index;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_get_num_elements(const mesh_cdb_node *node, uint16_t *out) {
    if (!node || !out) {
        MESH_LOGE("Invalid node/num_elements reference provided");
        return MESH_CDB_INVALID_PARAM;
    }
    *out = countOf(node->elements);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_get_node_elem_address_for_model(const mesh_cdb_node *node, uint16_t model_id,
                                                             uint16_t *out) {
    if (!node || !out) return MESH_CDB_INVALID_PARAM;
    // Counts list positions and does not read the stored index. The two agree for elements built
    // in this code, which are appended in index order from 0.
    uint16_t position = 0;
    for (mesh_cdb_element *e = node->elements.first; e; e = e->next, ++position) {
        if (modelOf(e, model_id)) {
            *out = uint16_t(node->unicast_address + position);
            return MESH_CDB_SUCCESS;
        }
    }
    return MESH_CDB_FAILURE;
}

int mesh_cdb_api_does_node_support_model(const mesh_cdb_node *node, uint16_t model_id) {
    if (!node) return 0;
    for (mesh_cdb_element *e = node->elements.first; e; e = e->next) {
        // The model only has to be present; no binding is needed, in contrast to
        // mesh_cdb_api_get_node_supported_model_list.
        if (modelOf(e, model_id)) {
            MESH_LOGI("node %04x supports model %04x", node->unicast_address, model_id);
            return 1;
        }
    }
    MESH_LOGI("node %04x does not support model %04x", node->unicast_address, model_id);
    return 0;
}

int mesh_cdb_api_is_app_key_bound_to_model(const mesh_cdb_model *model, uint16_t app_key_index) {
    if (!model) return 0;
    for (const mesh_cdb_u16_entry *b = model->bind.first; b; b = b->next)
        if (b->value == app_key_index) return 1;
    return 0;
}

int mesh_cdb_api_does_element_has_model_bound(const mesh_cdb_element *element, uint16_t model_id) {
    if (!element) return 0;
    // Any binding will do, whichever application key it names.
    for (const mesh_cdb_model *m = element->models.first; m; m = m->next)
        if (m->model_id == model_id && m->bind.first) return 1;
    return 0;
}

mesh_cdb_result mesh_cdb_api_get_node_supported_model_list(const mesh_cdb_node *node, uint16_t **models,
                                                           uint16_t *count) {
    if (!node || !models || !count) return MESH_CDB_FAILURE;
    // The first pass counts and the second fills, so the array is allocated at its exact size.
    uint16_t n = 0;
    for (mesh_cdb_element *e = node->elements.first; e; e = e->next)
        for (mesh_cdb_model *m = e->models.first; m; m = m->next) n += m->bind.first ? 1 : 0;
    MESH_LOGD("Num models that are bound to an app key: %d", n);
    *count = 0;
    if (n == 0) return MESH_CDB_SUCCESS;
    auto *ids = static_cast<uint16_t *>(blemeshOsal_heapMalloc(n * sizeof(uint16_t)));
    if (!ids) return MESH_CDB_FAILURE;
    uint16_t i = 0;
    // Uses the same condition as the counting pass, which is what keeps `i` within the array.
    // Change both together.
    for (mesh_cdb_element *e = node->elements.first; e; e = e->next)
        for (mesh_cdb_model *m = e->models.first; m; m = m->next)
            if (m->bind.first) ids[i++] = m->model_id;
    *models = ids;
    *count = n;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_get_node_model_list(const mesh_cdb_node *node, uint16_t **models, uint16_t *count) {
    if (!node || !models || !count) return MESH_CDB_INVALID_PARAM;
    uint16_t n = 0;
    // Counts all models, bound or not. An id present in two elements is listed twice.
    for (mesh_cdb_element *e = node->elements.first; e; e = e->next) n = uint16_t(n + countOf(e->models));
    *models = nullptr;
    *count = 0;
    if (n == 0) return MESH_CDB_SUCCESS;
    auto *ids = static_cast<uint16_t *>(blemeshOsal_heapMalloc(n * sizeof(uint16_t)));
    if (!ids) return MESH_CDB_FAILURE;
    uint16_t i = 0;
    for (mesh_cdb_element *e = node->elements.first; e; e = e->next)
        for (mesh_cdb_model *m = e->models.first; m; m = m->next) ids[i++] = m->model_id;
    *models = ids;
    *count = n;
    return MESH_CDB_SUCCESS;
}

int mesh_cdb_api_is_node_provisioner(const mesh_cdb_node *node) {
    mesh_cdb *cdb = current();
    if (!cdb) return 1;
    if (!node) return 0;
    // Compares with every provisioner in the database, not only with the speaker's own entry.
    for (mesh_cdb_provisioner *p = cdb->provisioners.first; p; p = p->next)
        if (sameUuid(p->uuid, node->uuid)) return 1;
    return 0;
}

int mesh_cdb_api_is_node_provisioned(const mesh_cdb_node *node) {
    mesh_cdb *cdb = current();
    if (!node || !node->unicast_address) {
        MESH_LOGD("Given node unicast address");
        return 0;
    }
    if (node->blacklisted) {
        MESH_LOGD("Unprovisioned data");
        return 0;
    }
    // This asks whether the database has a network key at all; the node's own key list is not
    // examined.
    if (!cdb || !cdb->net_keys.first) {
        MESH_LOGD("Number of net keys < 1");
        return 0;
    }
    return 1;
}

int mesh_cdb_api_is_node_configured(const mesh_cdb_node *node) {
    if (!node || node->blacklisted) {
        MESH_LOGD("unprovisioned node");
        return 0;
    }
    return node->config_complete;
}

int mesh_cdb_api_is_node_reprovisioned(const mesh_cdb_node *node) {
    mesh_cdb *cdb = current();
    if (!cdb || !node) return 0;
    for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) {
        // The address comparison keeps the node from matching itself. A device that was at 0x0005
        // and joined again at 0x0020 leaves two entries with one UUID, and then either of them
        // gives 1.
        if (n->unicast_address != node->unicast_address && sameUuid(n->uuid, node->uuid)) {
            MESH_LOGI("Found a node %d with same UUID as node %d in CDB", n->unicast_address, node->unicast_address);
            return 1;
        }
    }
    return 0;
}

int mesh_cdb_api_is_node_in_network(uint16_t address) {
    mesh_cdb_node *n = nodeAt(address, false);
    // The first entry with the address decides. If it is blacklisted the answer is 0, and later
    // entries are not tried.
    return n && !n->blacklisted ? 1 : 0;
}

mesh_cdb_result mesh_cdb_api_get_node_model_app_key_index(uint16_t address, uint16_t model_id, uint16_t *out) {
    mesh_cdb_node *n = nodeAt(address, false);
    if (n && out) {
        for (mesh_cdb_element *e = n->elements.first; e; e = e->next) {
            for (mesh_cdb_model *m = e->models.first; m; m = m->next) {
                // A matching model without a binding is passed over, so a later element with the
                // same model can still supply the key.
                if (m->model_id == model_id && m->bind.first) {
                    *out = m->bind.first->value;
                    return MESH_CDB_SUCCESS;
                }
            }
        }
    }
    MESH_LOGE("Faild to find a bound app key in node %04x with model %04x", address, model_id);
    return MESH_CDB_FAILURE;
}

mesh_cdb_result mesh_cdb_api_get_num_provisioned_nodes(uint16_t *out) {
    if (!out) {
        MESH_LOGE("Invalid out num nodes reference");
        return MESH_CDB_FAILURE;
    }
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    uint16_t n = 0;
    // A node counts only if it is configured, has at least one element and is not blacklisted.
    for (mesh_cdb_node *node = cdb->nodes.first; node; node = node->next)
        n += node->config_complete && node->elements.first && !node->blacklisted ? 1 : 0;
    *out = n;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_create_all_prov_nodes_list(uint16_t *count, uint16_t **addresses) {
    if (!count || !addresses) return MESH_CDB_INVALID_PARAM;
    *count = 0;
    *addresses = nullptr;
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    uint16_t n = 0;
    // Provisioners are left out by UUID, while blacklisted and unconfigured nodes are included.
    // The filling loop applies the same test, so the count and the array size agree.
    for (mesh_cdb_node *node = cdb->nodes.first; node; node = node->next) n += !mesh_cdb_api_is_node_provisioner(node);
    if (n == 0) return MESH_CDB_SUCCESS;
    auto *list = static_cast<uint16_t *>(blemeshOsal_heapMalloc(n * sizeof(uint16_t)));
    if (!list) return MESH_CDB_FAILURE;
    uint16_t i = 0;
    for (mesh_cdb_node *node = cdb->nodes.first; node; node = node->next)
        if (!mesh_cdb_api_is_node_provisioner(node)) list[i++] = node->unicast_address;
    *count = n;
    *addresses = list;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_release_all_prov_nodes_list(uint16_t *addresses) {
    if (!addresses) return MESH_CDB_INVALID_PARAM;
    blemeshOsal_heapFree(addresses);
    return MESH_CDB_SUCCESS;
}

int mesh_cdb_api_cdb_has_nodes(void) {
    mesh_cdb *cdb = current();
    if (cdb) {
        // Blacklisted nodes do not count here, so this can answer 0 while
        // mesh_cdb_api_create_all_prov_nodes_list still returns addresses.
        for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next)
            if (!n->blacklisted && !mesh_cdb_api_is_node_provisioner(n)) return 1;
    }
    MESH_LOGI("No non-provisioner nodes found");
    return 0;
}

int mesh_cdb_api_is_group_addr_in_network(uint16_t group) {
    mesh_cdb *cdb = current();
    if (cdb) {
        // Searches the declared groups only. A group that appears just in a model's subscriptions
        // is not found, and neither is one identified by a 16-byte label.
        for (mesh_cdb_group *g = cdb->groups.first; g; g = g->next)
            if (addressIs(g->address, group)) return 1;
    }
    MESH_LOGI("Group address %04x not found in network", group);
    return 0;
}

}  // extern "C"

namespace {

// Every model with `modelId` subscribed to `group`, in node, element and
// model order, until `visit` returns true.
template <typename Fn>
bool forSubscribers(uint16_t group, uint16_t modelId, bool anyModel, Fn visit) {
    // Read directly, without the log message of current(); the callers that want the message call
    // current() themselves beforehand.
    mesh_cdb *cdb = state().current;
    if (!cdb) return false;
    for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next)
        for (mesh_cdb_element *e = n->elements.first; e; e = e->next)
            for (mesh_cdb_model *m = e->models.first; m; m = m->next) {
                if (!anyModel && m->model_id != modelId) continue;
                // A visitor that returns false rejects this subscriber and the search goes on. The
                // result is true only if some visitor accepted, so false covers both no subscriber
                // and none suitable.
                for (mesh_cdb_addr_uuid *s = m->subscriptions.first; s; s = s->next)
                    if (addressIs(*s, group) && visit(n, m)) return true;
            }
    return false;
}

}  // namespace

extern "C" {

int mesh_cdb_api_does_group_has_model(uint16_t group, uint16_t model_id) {
    return forSubscribers(group, model_id, false, [](mesh_cdb_node *, mesh_cdb_model *) { return true; }) ? 1 : 0;
}

mesh_cdb_result mesh_cdb_api_get_app_key_index_for_group(uint16_t group, uint16_t model_id, uint16_t *out) {
    if (!current() || !out) return MESH_CDB_FAILURE;
    const bool found = forSubscribers(group, model_id, false, [out](mesh_cdb_node *, mesh_cdb_model *m) {
        // Returning false here lets a later subscriber with a binding supply the key index.
        if (!m->bind.first) return false;
        *out = m->bind.first->value;
        return true;
    });
    if (found) return MESH_CDB_SUCCESS;
    MESH_LOGE("Could'nt find a bound app key for subscription to %04x on model %04x", group, model_id);
    return MESH_CDB_FAILURE;
}

mesh_cdb_result mesh_cdb_api_get_net_key_index_for_group(uint16_t group, uint16_t *out) {
    if (!current() || !out) return MESH_CDB_FAILURE;
    // Any model will do, so the model id of 0 passed here is not looked at. What counts is the
    // node that holds the subscription.
    const bool found = forSubscribers(group, 0, true, [out](mesh_cdb_node *n, mesh_cdb_model *) {
        if (!n->net_keys.first) return false;
        *out = n->net_keys.first->index;
        return true;
    });
    if (found) return MESH_CDB_SUCCESS;
    MESH_LOGE("Could not find a group address subscription for %04x on nodes in nw", group);
    return MESH_CDB_FAILURE;
}

uint16_t mesh_cdb_get_tessel_address(void) { return state().tessel_address; }
uint16_t mesh_cdb_api_get_tessel_address(void) { return mesh_cdb_get_tessel_address(); }
uint8_t mesh_cdb_get_num_tessel_addresses(void) { return state().tessel_count; }
uint8_t mesh_cdb_api_get_num_tessel_addresses(void) { return mesh_cdb_get_num_tessel_addresses(); }

void mesh_cdb_set_num_tessel_addresses(uint8_t count) {
    MESH_LOGI("number of tessel addresses %u -> %u", state().tessel_count, count);
    state().tessel_count = count;
}

void mesh_cdb_api_set_num_tessel_addresses(uint8_t count) { mesh_cdb_set_num_tessel_addresses(count); }

mesh_cdb_result mesh_cdb_api_get_tessel_src_address_from_prov_uuid(const uint8_t *prov_uuid, uint16_t *address,
                                                                   uint8_t *count) {
    if (!address || !count) return MESH_CDB_INVALID_PARAM;
    if (prov_uuid) {
        *address = state().tessel_address;
        *count = state().tessel_count;
        return MESH_CDB_SUCCESS;
    }
    *address = 1;
    *count = kReservedSpeakerAddresses;
    MESH_LOGW("no prov uuid provided. use default. addr 0x%04x num_addr %u", *address, *count);
    return MESH_CDB_SUCCESS;
}

uint8_t *mesh_cdb_get_tessel_prov_uuid(void) {
    if (!state().tessel_address) {
        MESH_LOGE("Tessel details does not seems to be set. Is CDB initialized with prov UUID?");
        return nullptr;
    }
    // A copy is handed out so that the caller can free or change it without touching the shared
    // state.
    auto *copy = static_cast<uint8_t *>(blemeshOsal_heapMalloc(16));
    if (copy) std::memcpy(copy, state().tessel_prov_uuid, 16);
    return copy;
}

int mesh_cdb_api_is_unicast_addr_in_tessel_range(uint16_t address) { return inSpeakerRange(address, false); }
int mesh_cdb_api_is_group_addr_in_tessel_range(uint16_t address) { return inSpeakerRange(address, true); }

mesh_cdb_result mesh_cdb_unicast_addr_used_percent(uint16_t low, uint16_t high, uint8_t *percent) {
    if (!percent) return MESH_CDB_INVALID_PARAM;
    *percent = 0;
    // Equal ends are refused as well, since the width is the divisor below and would be zero.
    if (high <= low) {
        MESH_LOGE("Invalid address range [%d - %d]", low, high);
        return MESH_CDB_FAILURE;
    }
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    // Starts at `low`, so a range with no nodes, or with one node exactly at `low`, reports 0
    // percent.
    uint16_t highest = low;
    for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next)
        if (n->unicast_address >= low && n->unicast_address <= high && n->unicast_address > highest)
            highest = n->unicast_address;
    if (highest == low) return MESH_CDB_SUCCESS;
    // Usage is measured by the highest node address, not by the number of nodes, so gaps below it
    // count as used. For 1 to 1001 with the highest node at 402, it is 401 of 1000, or 40.1, which
    // is rounded up to 41.
    const float used = float(highest - low) / float(high - low) * 100.0f;
    *percent = uint8_t(std::ceil(used));
    MESH_LOGD("Max addr for node in range [%d - %d]: %d, used %d out of %d -> %d percent", low, high, highest,
              highest - low, high - low, *percent);
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_needs_additional_unicast_range(uint8_t *flag) {
    if (!flag) {
        MESH_LOGE("Invalid params provided");
        return MESH_CDB_FAILURE;
    }
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    mesh_cdb_provisioner *speaker = nullptr;
    // Keeps the first match, because the walk continues through the remaining provisioners.
    forSpeakerProvisioners(cdb, [&](mesh_cdb_provisioner *p) {
        if (!speaker) speaker = p;
    });
    if (!speaker) {
        MESH_LOGE("Could not find provisioner with tessel UUID");
        return MESH_CDB_FAILURE;
    }
    bool needs = true;
    for (mesh_cdb_addr_range *r = speaker->unicast_ranges.first; r; r = r->next) {
        uint8_t percent = 0;
        // One range that cannot be measured fails the whole call, and `flag` is then left
        // unwritten.
        if (mesh_cdb_unicast_addr_used_percent(r->low, r->high, &percent) != MESH_CDB_SUCCESS) {
            MESH_LOGE("Failed to fetch usage percentage for current range");
            return MESH_CDB_FAILURE;
        }
        MESH_LOGD("For range [%d - %d] usage is %d %%", r->low, r->high, percent);
        // All ranges have to be above the limit: usage of 85 and 40 percent gives 0, since the
        // second still has room. With no ranges at all the starting value stands and the answer is
        // 1.
        needs = needs && percent > kRangeFullPercent;
    }
    *flag = needs ? 1 : 0;
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_needs_additional_unicast_range(uint8_t *flag) {
    return mesh_cdb_needs_additional_unicast_range(flag);
}

mesh_cdb_result mesh_cdb_next_address_in_range(uint16_t low, uint16_t high, uint16_t *next) {
    if (!next) {
        MESH_LOGE("Invalid param");
        return MESH_CDB_INVALID_PARAM;
    }
    if (high < low) {
        MESH_LOGE("Invalid address range [%d - %d]", low, high);
        return MESH_CDB_INVALID_PARAM;
    }
    mesh_cdb *cdb = current();
    if (!cdb) return MESH_CDB_FAILURE;
    // An empty range yields `low` itself as the next address.
    uint16_t candidate = low;
    for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) {
        if (n->unicast_address < low || n->unicast_address > high) continue;
        // The first address after this node's elements. Blacklisted nodes are included, so their
        // addresses are not given out again.
        const uint16_t end = uint16_t(n->unicast_address + countOf(n->elements));
        // Keeps the highest end, so gaps are not filled: with `low` 100, a node at 100 with 2
        // elements and one at 110 with 3, the result is 113 and not 102. The result can lie beyond
        // `high`, so the caller has to check it.
        if (end > candidate) candidate = end;
    }
    *next = candidate;
    return MESH_CDB_SUCCESS;
}

int mesh_cdb_is_range_lowest_for_provisioner(const mesh_cdb_provisioner *provisioner,
                                             const mesh_cdb_addr_range *range) {
    if (!provisioner || !range) {
        MESH_LOGE("Invalid reference provided\n");
        return 1;
    }
    for (const mesh_cdb_addr_range *r = provisioner->unicast_ranges.first; r; r = r->next) {
        // The comparison is strict, so two ranges with the same `low` both count as the lowest.
        if (r->low < range->low) {
            MESH_LOGD("Found a lower range for provisioner: [%d - %d]\n", r->low, r->high);
            return 0;
        }
    }
    return 1;
}

mesh_cdb_result mesh_cdb_get_next_node_address(uint16_t *out) {
    mesh_cdb *cdb = current();
    if (!cdb || !out) return MESH_CDB_FAILURE;
    for (mesh_cdb_provisioner *p = cdb->provisioners.first; p; p = p->next) {
        // Only ranges given to the speaker's own provisioner entry are used, so its UUID must have
        // been loaded into the state beforehand.
        if (!sameUuid(p->uuid, state().tessel_prov_uuid)) continue;
        for (mesh_cdb_addr_range *r = p->unicast_ranges.first; r; r = r->next) {
            MESH_LOGD("Looking for address in range [%d - %d]\n", r->low, r->high);
            uint16_t candidate = 0;
            if (mesh_cdb_next_address_in_range(r->low, r->high, &candidate) != MESH_CDB_SUCCESS) {
                MESH_LOGE("Failed to get next address from range\n");
                return MESH_CDB_FAILURE;
            }
            // The range's high address is never handed out.
            if (candidate >= r->high) continue;
            const uint32_t reservedEnd = uint32_t(r->low) + kReservedSpeakerAddresses;
            // Only the lowest range holds back addresses for the speaker. For 1 to 200 the
            // reservation ends at 51: a candidate of 3 is raised to 51, while a candidate of 60
            // stays. The sum is 32 bits wide so that a high `low` cannot wrap.
            if (candidate < reservedEnd && mesh_cdb_is_range_lowest_for_provisioner(p, r)) {
                // For a range of 1 to 40 the end, 51, lies past the range, so the search goes on
                // to the next range.
                if (reservedEnd >= r->high) continue;  // the reservation fills the range
                candidate = uint16_t(reservedEnd);
            }
            MESH_LOGD("next node address: %d", candidate);
            *out = candidate;
            return MESH_CDB_SUCCESS;
        }
    }
    MESH_LOGE("Could not find next address within provisioner's allocated range\n");
    return MESH_CDB_FAILURE;
}

mesh_cdb_result mesh_cdb_api_get_next_node_address(uint16_t *out) {
    if (!out) {
        MESH_LOGE("Invalid out address reference provided");
        return MESH_CDB_INVALID_PARAM;
    }
    // The address is a proposal and nothing is reserved: repeated calls give the same value until
    // a node is added.
    if (mesh_cdb_get_next_node_address(out) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Could not find next possible node address");
        return MESH_CDB_FAILURE;
    }
    return MESH_CDB_SUCCESS;
}

mesh_cdb_result mesh_cdb_api_check_sufficient_unicast_addr_in_range(void) {
    // The address is discarded. Running the real allocation search keeps this answer in step with
    // what mesh_cdb_api_get_next_node_address would return.
    uint16_t address = 0;
    if (mesh_cdb_get_next_node_address(&address) != MESH_CDB_SUCCESS) {
        MESH_LOGE("Could not find next possible node address");
        return MESH_CDB_FAILURE;
    }
    return MESH_CDB_SUCCESS;
}

}  // extern "C"
