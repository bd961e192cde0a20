// Section loaders: JSON document to database records. Every member is read
// with its type checked; a wrong type fails its entry like a missing member.
#include <initializer_list>
#include <type_traits>

#include "mesh_cdb_internal.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_metrics.h"

using namespace meshcdb;

namespace {

// Yields null when the name is absent or `object` is null. The cJSON type checks answer false for
// null, so a lookup can go straight into cJSON_IsArray or cJSON_IsString.
const cJSON *member(const cJSON *object, const char *name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

// Every listed member is present under its exact name.
bool hasAll(const cJSON *object, std::initializer_list<const char *> names) {
    if (!cJSON_IsObject(object)) return false;
    for (const char *name : names)
        if (!member(object, name)) return false;
    return true;
}

// `out` is written only after the value has been read, so on failure it keeps what the caller put
// there.
bool readU16(const cJSON *object, const char *name, uint16_t *out) {
    int64_t v = 0;
    if (!readInt(member(object, name), &v)) return false;
    *out = uint16_t(v);
    return true;
}

bool readU32(const cJSON *object, const char *name, uint32_t *out) {
    int64_t v = 0;
    if (!readInt(member(object, name), &v)) return false;
    *out = uint32_t(v);
    return true;
}

// A string member copied; null when it is missing or not a string.
char *stringOf(const cJSON *object, const char *name) {
    const cJSON *item = member(object, name);
    if (!cJSON_IsString(item) || !item->valuestring) return nullptr;
    return copyText(item->valuestring);
}

// The strings go straight into `cdb`, and on failure those already stored stay there for the
// caller to free. Unlike the list loaders it clears nothing first, so the string slots must be
// null on entry or their old strings leak.
mesh_cdb_result loadMeshNw(const cJSON *doc, mesh_cdb *cdb) {
    if (!hasAll(doc, {"$schema", "id", "version", "meshUUID", "timestamp"})) {
        MESH_LOGE("There is a missing mandatory field on the mesh network JSON object\n");
        MESH_LOGE("Does not have all valid fields for mesh nw\n");
        return MESH_CDB_FAILURE;
    }
    // Pairs each destination with its member name and log text, so one loop handles the three
    // strings alike.
    struct Field {
        char **slot;
        const char *name;
        const char *message;
    };
    const Field strings[] = {{&cdb->schema, "$schema", "Failed to allocate memory for schema\n"},
                             {&cdb->id, "id", "Failed to allocate memory for mesh id\n"},
                             {&cdb->version, "version", "Failed to allocate memory for version\n"}};
    for (const Field &f : strings) {
        if (!(*f.slot = stringOf(doc, f.name))) {
            MESH_LOGE("%s", f.message);
            return MESH_CDB_FAILURE;
        }
    }
    if (!readBytes16(member(doc, "meshUUID"), cdb->mesh_uuid)) {
        MESH_LOGE("Invalid UUID data");
        return MESH_CDB_FAILURE;
    }
    // "meshName" is not among the names tested above, yet the load fails without it. A missing
    // name, a value that is not a string and a failed copy all end in this branch.
    if (!(cdb->mesh_name = stringOf(doc, "meshName"))) {
        MESH_LOGE("Failed to allocate memory for mesh name\n");
        return MESH_CDB_FAILURE;
    }
    if (!(cdb->timestamp = stringOf(doc, "timestamp"))) {
        MESH_LOGE("Failed to allocate memory for timestamp string\n");
        return MESH_CDB_FAILURE;
    }
    return MESH_CDB_SUCCESS;
}

// The two overloads let loadRanges fill either record type: address ranges hold low and high,
// scene ranges hold first and last. The compiler picks one from the list's entry type.
void setBounds(mesh_cdb_addr_range *r, uint16_t low, uint16_t high) {
    r->low = low;
    r->high = high;
}

void setBounds(mesh_cdb_scene_range *r, uint16_t first, uint16_t last) {
    r->first = first;
    r->last = last;
}

// An empty array succeeds and leaves the list empty. On failure the ranges read so far stay in
// `list`, where the provisioner that owns it frees them.
template <typename List>
bool loadRanges(const cJSON *array, List &list, const char *lowName, const char *highName, const char *message) {
    if (!cJSON_IsArray(array)) return false;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        uint16_t low = 0, high = 0;
        if (!hasAll(item, {lowName, highName}) || !readHex16(member(item, lowName), &low) ||
            !readHex16(member(item, highName), &high)) {
            MESH_LOGE("%s", message);
            return false;
        }
        // The entry type is taken from the list's own `first` pointer, so the caller need not name
        // it and cannot pair a list with the wrong record.
        auto *range = newEntry<typename std::remove_pointer<decltype(list.first)>::type>();
        if (!range) return false;
        setBounds(range, low, high);
        append(list, range);
    }
    return true;
}

// Frees what the provisioner holds but not the record, which clear() frees after calling this. The
// other release functions here follow the same split.
void freeProvisioner(mesh_cdb_provisioner *p) {
    blemeshOsal_heapFree(p->name);
    clear(p->unicast_ranges);
    clear(p->group_ranges);
    clear(p->scene_ranges);
}

// All or nothing: one bad entry empties the whole list and fails the section. An empty array is
// accepted.
mesh_cdb_result loadProvisioners(const cJSON *doc, mesh_cdb *cdb) {
    clear(cdb->provisioners, freeProvisioner);
    const cJSON *array = member(doc, "provisioners");
    if (!cJSON_IsArray(array)) {
        MESH_LOGE("No provisioner info on DB\n");
        return MESH_CDB_FAILURE;
    }
    int i = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (!hasAll(item, {"provisionerName", "UUID", "allocatedUnicastRange", "allocatedGroupRange",
                           "allocatedSceneRange"})) {
            MESH_LOGE("provisioner[%d] does not have all required fields\n", i);
            clear(cdb->provisioners, freeProvisioner);
            return MESH_CDB_FAILURE;
        }
        auto *p = newEntry<mesh_cdb_provisioner>();
        if (!p) {
            clear(cdb->provisioners, freeProvisioner);
            return MESH_CDB_FAILURE;
        }
        // Linked in before it is filled, so the single clear() on failure also frees a half-read
        // provisioner along with its name and ranges.
        append(cdb->provisioners, p);
        bool ok = true;
        if (!(p->name = stringOf(item, "provisionerName"))) {
            MESH_LOGE("Failed to create provioner[%d] name", i);
            ok = false;
        }
        // Each step runs only while `ok` holds, so the first failure skips the rest and the
        // cleanup sits in one place below.
        ok = ok && readBytes16(member(item, "UUID"), p->uuid);
        ok = ok && loadRanges(member(item, "allocatedUnicastRange"), p->unicast_ranges, "lowAddress", "highAddress",
                              "Unicat addr item does not have all mandatory fields\n");
        ok = ok && loadRanges(member(item, "allocatedGroupRange"), p->group_ranges, "lowAddress", "highAddress",
                              "Group addr item does not have all mandatory fields\n");
        ok = ok && loadRanges(member(item, "allocatedSceneRange"), p->scene_ranges, "firstScene", "lastScene",
                              "Scene range item does not have all mandatory fields\n");
        if (!ok) {
            clear(cdb->provisioners, freeProvisioner);
            return MESH_CDB_FAILURE;
        }
        ++i;
    }
    return MESH_CDB_SUCCESS;
}

void freeNetKey(mesh_cdb_netkey *k) {
    blemeshOsal_heapFree(k->name);
    blemeshOsal_heapFree(k->min_security);
    blemeshOsal_heapFree(k->timestamp);
}

void freeAppKey(mesh_cdb_appkey *k) { blemeshOsal_heapFree(k->name); }

// Reads the network keys in file order. A key whose name cannot be read is kept with a null name
// and only logged, while a bad index, phase, key, security or timestamp drops the whole list.
mesh_cdb_result loadNetKeys(const cJSON *doc, mesh_cdb *cdb) {
    clear(cdb->net_keys, freeNetKey);
    const cJSON *array = member(doc, "netKeys");
    if (!cJSON_IsArray(array)) {
        MESH_LOGE("Net keys info not found on JSON object\n");
        return MESH_CDB_FAILURE;
    }
    int i = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (!hasAll(item, {"name", "index", "phase", "key", "minSecurity", "timestamp"})) {
            MESH_LOGE("Given net key object does not have all mandatory fields\n");
            MESH_LOGE("Invalid net key entry found\n");
            clear(cdb->net_keys, freeNetKey);
            return MESH_CDB_FAILURE;
        }
        auto *k = newEntry<mesh_cdb_netkey>();
        // Leaving the loop early keeps `item` pointing at the current element, and the return at
        // the end uses that to tell a failed allocation from a finished loop.
        if (!k) break;
        append(cdb->net_keys, k);
        if (!(k->name = stringOf(item, "name"))) MESH_LOGE("Failed to allocate memory for net keys[%d] name\n", i);
        int64_t phase = 0;
        bool ok = readU16(item, "index", &k->index) && readInt(member(item, "phase"), &phase) &&
                  readBytes16(member(item, "key"), k->key);
        // `phase` starts at zero, so it has a defined value even when the index failed and the
        // phase was never read.
        k->phase = uint8_t(phase);
        if (ok && !(k->min_security = stringOf(item, "minSecurity"))) {
            MESH_LOGE("Failed to allocate memory for net keys[%d] minSecurity\n", i);
            ok = false;
        }
        if (ok && !(k->timestamp = stringOf(item, "timestamp"))) {
            MESH_LOGE("Failed to allocate memory for net key[%d] timestamp\n", i);
            ok = false;
        }
        // "oldKey" is optional. has_old_key tells a key that has an old value from one whose
        // old_key bytes are merely the zeros of the allocation.
        if (ok && member(item, "oldKey")) {
            ok = readBytes16(member(item, "oldKey"), k->old_key);
            k->has_old_key = 1;
        }
        if (!ok) {
            MESH_LOGE("Invalid net key entry found\n");
            clear(cdb->net_keys, freeNetKey);
            return MESH_CDB_FAILURE;
        }
        ++i;
    }
    // A loop that ran to its end leaves `item` null; anything else means the break above was
    // taken. The keys read up to then stay in the list for the caller to free.
    return item ? MESH_CDB_FAILURE : MESH_CDB_SUCCESS;
}

// Stricter about names than loadNetKeys: an application key without a readable name fails the
// section.
mesh_cdb_result loadAppKeys(const cJSON *doc, mesh_cdb *cdb) {
    clear(cdb->app_keys, freeAppKey);
    const cJSON *array = member(doc, "appKeys");
    if (!cJSON_IsArray(array)) {
        MESH_LOGE("App keys info not found on JSON object\n");
        return MESH_CDB_FAILURE;
    }
    int i = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        bool ok = hasAll(item, {"name", "index", "boundNetKey", "key"});
        // Null either because a member is missing or because the allocation failed. Both skip the
        // block below and meet the same cleanup.
        auto *k = ok ? newEntry<mesh_cdb_appkey>() : nullptr;
        if (k) {
            append(cdb->app_keys, k);
            if (!(k->name = stringOf(item, "name"))) {
                MESH_LOGE("Failed to allocate memory for app key[%d] name\n", i);
                ok = false;
            }
            ok = ok && readU16(item, "index", &k->index) && readU16(item, "boundNetKey", &k->bound_net_key) &&
                 readBytes16(member(item, "key"), k->key);
            if (ok && member(item, "oldKey")) {
                ok = readBytes16(member(item, "oldKey"), k->old_key);
                k->has_old_key = 1;
            }
        }
        if (!ok || !k) {
            MESH_LOGE("Invalid app key entry found\n");
            clear(cdb->app_keys, freeAppKey);
            // The network keys loaded by the section before this one are dropped too, so a failure
            // here leaves both key lists empty.
            clear(cdb->net_keys, freeNetKey);
            return MESH_CDB_FAILURE;
        }
        ++i;
    }
    return MESH_CDB_SUCCESS;
}

void freeGroup(mesh_cdb_group *g) {
    blemeshOsal_heapFree(g->name);
    freeAddrUuid(g->address);
    freeAddrUuid(g->parent_address);
}

// The converter returns a buffer and its length, and both pass to `out`. The group then owns the
// bytes, and freeGroup releases them through freeAddrUuid.
bool readGroupAddress(const cJSON *item, int parent, mesh_cdb_addr_uuid *out) {
    if (!cJSON_IsString(item) || !item->valuestring) return false;
    uint16_t length = 0;
    uint8_t *bytes = mesh_cdb_convert_string_to_group_uuid_or_address(item->valuestring, parent, &length);
    if (!bytes) return false;
    out->bytes = bytes;
    out->length = length;
    return true;
}

// Both addresses of a group must be readable or the section fails, but a name that cannot be read
// is only logged and stays null.
mesh_cdb_result loadGroups(const cJSON *doc, mesh_cdb *cdb) {
    clear(cdb->groups, freeGroup);
    const cJSON *array = member(doc, "groups");
    if (!cJSON_IsArray(array)) {
        MESH_LOGE("No group info on DB\n");
        return MESH_CDB_FAILURE;
    }
    int i = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (!hasAll(item, {"name", "address", "parentAddress"})) {
            MESH_LOGE("Invalid group item found\n");
            clear(cdb->groups, freeGroup);
            return MESH_CDB_FAILURE;
        }
        auto *g = newEntry<mesh_cdb_group>();
        if (!g) {
            clear(cdb->groups, freeGroup);
            return MESH_CDB_FAILURE;
        }
        append(cdb->groups, g);
        if (!(g->name = stringOf(item, "name"))) MESH_LOGE("Failed to allocate memory for groups[%d] name\n", i);
        // The 0 marks the group's own address and the 1 further down its parent's; the flag goes
        // on to the converter unchanged.
        if (!readGroupAddress(member(item, "address"), 0, &g->address)) {
            MESH_LOGE("Failed to save address or uuid for groups[%d]\n", i);
            clear(cdb->groups, freeGroup);
            return MESH_CDB_FAILURE;
        }
        if (!readGroupAddress(member(item, "parentAddress"), 1, &g->parent_address)) {
            MESH_LOGE("Failed to save address or uuid for groups[%d] parent\n", i);
            clear(cdb->groups, freeGroup);
            return MESH_CDB_FAILURE;
        }
        ++i;
    }
    return MESH_CDB_SUCCESS;
}

void freeScene(mesh_cdb_scene *s) {
    blemeshOsal_heapFree(s->name);
    clear(s->addresses);
}

// Elements are hexadecimal strings here, unlike a model's "bind" list, whose elements are numbers.
template <typename List>
bool loadU16HexList(const cJSON *array, List &list) {
    if (!cJSON_IsArray(array)) return false;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        auto *e = newEntry<mesh_cdb_u16_entry>();
        if (!e) return false;
        // Appended before its value is read, so the list already owns the entry if the text proves
        // to be wrong.
        append(list, e);
        if (!readHex16(item, &e->value)) return false;
    }
    return true;
}

mesh_cdb_result loadScenes(const cJSON *doc, mesh_cdb *cdb) {
    clear(cdb->scenes, freeScene);
    const cJSON *array = member(doc, "scenes");
    if (!cJSON_IsArray(array)) {
        MESH_LOGE("No scene info on DB\n");
        return MESH_CDB_FAILURE;
    }
    int i = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        // Missing members and a failed allocation both give null. The test of `s` must come first
        // in the condition below, as the later terms dereference it.
        auto *s = hasAll(item, {"name", "number", "addresses"}) ? newEntry<mesh_cdb_scene>() : nullptr;
        if (s) append(cdb->scenes, s);
        if (!s || !readHex16(member(item, "number"), &s->number) ||
            !loadU16HexList(member(item, "addresses"), s->addresses)) {
            MESH_LOGE("Invalid scene item found\n");
            clear(cdb->scenes, freeScene);
            return MESH_CDB_FAILURE;
        }
        // Read last and not required: a scene without a readable name is kept with a null one.
        if (!(s->name = stringOf(item, "name"))) MESH_LOGE("Failed to allocate memory for scenes[%d] name\n", i);
        ++i;
    }
    return MESH_CDB_SUCCESS;
}

// Serves both a node's network keys and its application keys. An empty array is valid. On failure
// the keys already read stay in the list, and the node that owns them frees them.
template <typename List>
bool loadNodeKeys(const cJSON *array, List &list, const char *message) {
    if (!cJSON_IsArray(array)) return false;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        if (!hasAll(item, {"index", "updated"})) {
            MESH_LOGE("%s", message);
            return false;
        }
        auto *k = newEntry<mesh_cdb_node_key>();
        if (!k) return false;
        append(list, k);
        if (!readU16(item, "index", &k->index) || !readFlag(member(item, "updated"), &k->updated)) return false;
    }
    return true;
}

// "retransmit" is found whatever the case of its name.
const cJSON *retransmitOf(const cJSON *publish) { return cJSON_GetObjectItem(publish, "retransmit"); }

// "publish" is optional for a model, but once present it must be complete, and a failure here
// makes createModel drop the model.
bool loadPublish(const cJSON *publish, mesh_cdb_model *m) {
    // "retransmit" is tested apart from the others because hasAll accepts only the exact spelling
    // of a name.
    if (!hasAll(publish, {"address", "credentials", "index", "period", "ttl"}) || !retransmitOf(publish)) {
        MESH_LOGE("Publish field does not have all required mandatory fields");
        return false;
    }
    const cJSON *retransmit = retransmitOf(publish);
    // These two are read into wider locals and converted below, since the model's fields differ in
    // type from what the readers write.
    int64_t credentials = 0;
    uint16_t ttl = 0;
    const bool ok = readAddrUuid(member(publish, "address"), &m->pub_address) &&
                    readInt(member(publish, "credentials"), &credentials) &&
                    readU16(publish, "index", &m->pub_app_key_index) && readU32(publish, "period", &m->pub_period) &&
                    readU16(publish, "ttl", &ttl) && hasAll(retransmit, {"count", "interval"}) &&
                    readU16(retransmit, "count", &m->retransmit_count) &&
                    readU16(retransmit, "interval", &m->retransmit_interval);
    m->pub_credentials = int32_t(credentials);
    m->pub_ttl = ttl;
    // Set only when every part was read, so a set flag means all the publication fields are filled
    // in.
    m->has_publication = ok ? 1 : 0;
    if (!ok) MESH_LOGE("Publish field does not have all required mandatory fields");
    return ok;
}

// Returns a model that belongs to no list yet; the caller must append or free it. Null means a bad
// document or no memory, with nothing left allocated.
mesh_cdb_model *createModel(const cJSON *item) {
    if (!hasAll(item, {"modelId", "subscribe", "bind"})) {
        MESH_LOGE("The given model json does not have all required fields\n");
        MESH_LOGE("model item does not have all mandatory fields\n");
        return nullptr;
    }
    auto *m = newEntry<mesh_cdb_model>();
    if (!m) return nullptr;
    // The array checks come before the loops because cJSON_ArrayForEach would also walk the
    // members of an object.
    bool ok = readHex16(member(item, "modelId"), &m->model_id) && cJSON_IsArray(member(item, "subscribe")) &&
              cJSON_IsArray(member(item, "bind"));
    int i = 0;
    const cJSON *entry = nullptr;
    if (ok) {
        cJSON_ArrayForEach(entry, member(item, "subscribe")) {
            auto *s = newEntry<mesh_cdb_addr_uuid>();
            // Linked before the address is read, so freeModel also finds an entry that failed
            // halfway.
            if (s) append(m->subscriptions, s);
            if (!s || !readAddrUuid(entry, s)) {
                MESH_LOGE("Failed to allocate memory for subscribe item[%d] addr_uuid\n", i);
                ok = false;
                break;
            }
            ++i;
        }
    }
    if (ok) {
        cJSON_ArrayForEach(entry, member(item, "bind")) {
            auto *b = newEntry<mesh_cdb_u16_entry>();
            if (b) append(m->bind, b);
            // The bound index is a plain number here, read in full width and then stored as 16
            // bits.
            int64_t index = 0;
            if (!b || !readInt(entry, &index)) {
                ok = false;
                break;
            }
            b->value = uint16_t(index);
        }
    }
    // Without "publish" has_publication keeps the zero it got from the allocation.
    if (ok && member(item, "publish")) ok = loadPublish(member(item, "publish"), m);
    if (!ok) {
        // freeModel releases only what the model holds. The model is in no list whose clear()
        // would free it, so its own memory needs the second call.
        freeModel(m);
        blemeshOsal_heapFree(m);
        return nullptr;
    }
    return m;
}

// Works as createModel does one level up: the element returned is detached and owned by the
// caller, and one bad model discards the element with the models already attached.
mesh_cdb_element *createElement(const cJSON *item) {
    if (!hasAll(item, {"index", "location", "models"})) {
        MESH_LOGE("element json does not have all required fields\n");
        MESH_LOGE("Mesh element item does not have all mandatory fields\n");
        return nullptr;
    }
    auto *e = newEntry<mesh_cdb_element>();
    if (!e) return nullptr;
    bool ok = readU16(item, "index", &e->index) && readHex16(member(item, "location"), &e->location) &&
              cJSON_IsArray(member(item, "models"));
    // The name may be absent, which leaves it null, but one that is present and not a string fails
    // the element.
    if (ok && member(item, "name")) ok = (e->name = stringOf(item, "name")) != nullptr;
    const cJSON *entry = nullptr;
    if (ok) {
        cJSON_ArrayForEach(entry, member(item, "models")) {
            mesh_cdb_model *m = createModel(entry);
            if (!m) {
                MESH_LOGE("Failed to create model from json\n");
                ok = false;
                break;
            }
            append(e->models, m);
        }
    }
    if (!ok) {
        freeElement(e);
        blemeshOsal_heapFree(e);
        return nullptr;
    }
    return e;
}

// `count` is written only when both members were read. `interval` is filled directly and has no
// narrowing step.
bool loadTransmit(const cJSON *object, const char *message, uint8_t *count, uint32_t *interval) {
    uint16_t c = 0;
    if (!hasAll(object, {"count", "interval"}) || !readU16(object, "count", &c) || !readU32(object, "interval", interval)) {
        MESH_LOGE("%s", message);
        return false;
    }
    *count = uint8_t(c & 0x7);
    return true;
}

// An absent member is no error and leaves its field at the zero of the allocation; one that is
// present but malformed fails the node. The has_ flags record presence where zero alone could not
// show it.
bool loadOptional(const cJSON *item, mesh_cdb_node *n, int i) {
    if (member(item, "name")) {
        if (!(n->name = stringOf(item, "name"))) {
            MESH_LOGE("Failed to allocate memory for node[%d] name\n", i);
            return false;
        }
        n->has_name = 1;
    }
    struct Hex {
        const char *name;
        uint16_t *slot;
    };
    // The three identifiers share one flag, so has_composition is set as soon as one of them is
    // present. The others then stay zero.
    for (const Hex &h : {Hex{"cid", &n->cid}, Hex{"pid", &n->pid}, Hex{"vid", &n->vid}}) {
        if (!member(item, h.name)) continue;
        if (!readHex16(member(item, h.name), h.slot)) return false;
        n->has_composition = 1;
    }
    if (member(item, "crpl")) {
        if (!readHex16(member(item, "crpl"), &n->crpl)) return false;
        n->has_crpl = 1;
    }
    // Once "features" is present all four members are needed. They go through 16-bit locals
    // because readU16 cannot write into the node's 8-bit fields, and the node changes only after
    // all four were read.
    if (const cJSON *f = member(item, "features")) {
        uint16_t relay = 0, proxy = 0, lowPower = 0, fr = 0;
        if (!hasAll(f, {"friend", "lowPower", "proxy", "relay"}) || !readU16(f, "relay", &relay) ||
            !readU16(f, "proxy", &proxy) || !readU16(f, "lowPower", &lowPower) || !readU16(f, "friend", &fr)) {
            MESH_LOGE("Features field does not have all mandatory fields\n");
            return false;
        }
        n->relay = uint8_t(relay);
        n->proxy = uint8_t(proxy);
        n->low_power = uint8_t(lowPower);
        n->friend_feature = uint8_t(fr);
    }
    // No flag records whether this member was present: an absent one and a false one both leave
    // zero.
    if (member(item, "secureNetworkBeacon") && !readFlag(member(item, "secureNetworkBeacon"), &n->secure_network_beacon))
        return false;
    if (member(item, "defaultTTL") && !readU32(item, "defaultTTL", &n->default_ttl)) return false;
    if (member(item, "networkTransmit") &&
        !loadTransmit(member(item, "networkTransmit"), "Network transmit field does not have all mandatory fields",
                      &n->network_transmit_count, &n->network_transmit_interval))
        return false;
    if (member(item, "relayRetransmit") &&
        !loadTransmit(member(item, "relayRetransmit"), "Relay retransmit field does not have all mandatory fields",
                      &n->relay_retransmit_count, &n->relay_retransmit_interval))
        return false;
    return true;
}

// Fills a node that is already in the list, so it frees nothing itself and loadNodes clears the
// list when it returns false. The mandatory names were checked before the call; here their types
// and contents are.
bool loadNodeBody(const cJSON *item, mesh_cdb_node *n, int i) {
    if (!readBytes16(member(item, "deviceKey"), n->device_key)) return false;
    if (!(n->security = stringOf(item, "security"))) {
        MESH_LOGE("Failed to allocate memory for node[%d] security\n", i);
        return false;
    }
    if (!loadNodeKeys(member(item, "netKeys"), n->net_keys, "nw key item does not have all mandatory fields\n")) {
        MESH_LOGE("Failed to create node[%d] net key[%d]\n", i, 0);
        return false;
    }
    if (!readFlag(member(item, "configComplete"), &n->config_complete)) return false;
    if (!loadOptional(item, n, i)) return false;
    if (!loadNodeKeys(member(item, "appKeys"), n->app_keys, "app key item does not have all mandatory fields\n")) {
        MESH_LOGE("Failed to create node[%d] app key[%d]\n", i, 0);
        return false;
    }
    const cJSON *elements = member(item, "elements");
    // A value that is not an array is refused here, while an empty array gives a node without
    // elements.
    if (!cJSON_IsArray(elements)) return false;
    int e = 0;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, elements) {
        mesh_cdb_element *element = createElement(entry);
        if (!element) {
            MESH_LOGE("Failed to create element[%d] for node[%d]\n", e, i);
            return false;
        }
        // Appending at the end keeps the elements in the order of the document.
        append(n->elements, element);
        ++e;
    }
    return readFlag(member(item, "blacklisted"), &n->blacklisted);
}

// Adds one to the counter per call. blacklistDuplicates calls it once for each earlier node it
// marks, not once per load.
void countDuplicate() {
    static const char kName[] = "mesh_cdb_duplicate_entry_unicast_address";
    mesh_mlogc(MESH_MGR_TAG, MESH_MGR_METRIC_PROGRAM, "x1wu/2/02880400", MESH_MGR_METRIC_COMPONENT, "cdb_load", kName, 1,
               "count", kName);
}

// Earlier nodes with `address` are blacklisted; true when there was one.
bool blacklistDuplicates(mesh_cdb *cdb, uint16_t address) {
    bool found = false;
    // Walks only nodes already in the list. The caller adds the new node after this check, so a
    // node never matches itself.
    for (mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) {
        if (n->unicast_address != address) continue;
        MESH_LOGE("Duplicate node unicast address [%d] found in CDB, ignoring and setting blacklisted to true for "
                  "previous entry\n",
                  address);
        n->blacklisted = 1;
        countDuplicate();
        found = true;
    }
    return found;
}

// The first node with an address is kept and later ones are not loaded. With addresses 5, 7, 5 the
// third entry marks the first as blacklisted and is skipped, leaving two nodes. Other faults empty
// the list and fail the section.
mesh_cdb_result loadNodes(const cJSON *doc, mesh_cdb *cdb) {
    clear(cdb->nodes, freeNode);
    const cJSON *array = member(doc, "nodes");
    if (!cJSON_IsArray(array)) {
        MESH_LOGE("No provisioner info in the given JSON\n");
        return MESH_CDB_FAILURE;
    }
    int i = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, array) {
        // Identity goes into locals first, so a duplicate is recognised before a record is
        // allocated for it.
        uint8_t uuid[16];
        uint16_t address = 0;
        if (!hasAll(item, {"UUID", "unicastAddress", "deviceKey", "security", "netKeys", "configComplete", "appKeys",
                           "elements", "blacklisted"}) ||
            !readBytes16(member(item, "UUID"), uuid) || !readHex16(member(item, "unicastAddress"), &address)) {
            MESH_LOGE("Node[%d] does not have all mandatory fields\n", i);
            clear(cdb->nodes, freeNode);
            return MESH_CDB_FAILURE;
        }
        // The earlier node is complete by now, so its own "blacklisted" value cannot overwrite the
        // mark. The rest of the skipped entry is not read, and an error inside it does not fail
        // the load.
        if (blacklistDuplicates(cdb, address)) {
            // Skipped entries are counted too, so the number in later messages stays the position
            // in the document's array.
            ++i;
            continue;
        }
        auto *n = newEntry<mesh_cdb_node>();
        if (!n) {
            clear(cdb->nodes, freeNode);
            return MESH_CDB_FAILURE;
        }
        // From here the list owns the node, and clearing the list also frees one whose body was
        // only partly read.
        append(cdb->nodes, n);
        std::memcpy(n->uuid, uuid, sizeof uuid);
        n->unicast_address = address;
        if (!loadNodeBody(item, n, i)) {
            clear(cdb->nodes, freeNode);
            return MESH_CDB_FAILURE;
        }
        ++i;
    }
    return MESH_CDB_SUCCESS;
}

}  // namespace

namespace meshcdb {

// Releases the model's contents but not the model, so it serves both clear() on an element's list
// and createModel, which frees the record itself.
void freeModel(mesh_cdb_model *m) {
    freeAddrUuid(m->pub_address);
    // The list hands over pointers while freeAddrUuid takes a reference, hence the small adapter.
    // The bind entries hold nothing further and need no release function.
    clear(m->subscriptions, [](mesh_cdb_addr_uuid *a) { freeAddrUuid(*a); });
    clear(m->bind);
}

void freeElement(mesh_cdb_element *e) {
    blemeshOsal_heapFree(e->name);
    e->name = nullptr;
    clear(e->models, freeModel);
}

// Goes down the tree: clearing the elements calls freeElement, which clears the models, which
// calls freeModel. The node's own memory is left to the caller.
void freeNode(mesh_cdb_node *n) {
    blemeshOsal_heapFree(n->security);
    blemeshOsal_heapFree(n->name);
    n->security = n->name = nullptr;
    clear(n->net_keys);
    clear(n->app_keys);
    clear(n->elements, freeElement);
}

// Leaves the object allocated, with null strings and empty lists; mesh_cdb_free releases the
// object itself afterwards. Fixed-size data such as mesh_uuid is not reset.
void freeSections(mesh_cdb *cdb) {
    // Iterates over the addresses of the pointers, not their values, so that each one can be
    // nulled once its string is freed.
    for (char **s : {&cdb->schema, &cdb->id, &cdb->version, &cdb->mesh_name, &cdb->timestamp}) {
        blemeshOsal_heapFree(*s);
        *s = nullptr;
    }
    clear(cdb->provisioners, freeProvisioner);
    clear(cdb->net_keys, freeNetKey);
    clear(cdb->app_keys, freeAppKey);
    clear(cdb->nodes, freeNode);
    clear(cdb->groups, freeGroup);
    clear(cdb->scenes, freeScene);
}

// Runs the loaders in table order and stops at the first failure. Sections loaded before it mostly
// stay in `cdb`, so the caller must free the object, as loadText does.
mesh_cdb_result loadSections(const cJSON *doc, mesh_cdb *cdb) {
    if (!doc) return MESH_CDB_INVALID_PARAM;
    struct Section {
        mesh_cdb_result (*load)(const cJSON *, mesh_cdb *);
        const char *message;
    };
    static const Section kSections[] = {
        {loadMeshNw, "Failed to load mesh nw data\n"},
        {loadProvisioners, "Failed to load mesh provisioners data\n"},
        {loadNetKeys, "Failed to load mesh net keys data\n"},
        {loadAppKeys, "Failed to load mesh app keys data\n"},
        {loadGroups, "Failed to load mesh group data\n"},
        {loadScenes, "Failed to load mesh scenes data\n"},
        {loadNodes, "Failed to load mesh nodes from json\n"},
    };
    for (const Section &s : kSections) {
        // The section's own code is not passed on: whatever went wrong, the caller sees
        // MESH_CDB_FAILURE and the log names the section.
        if (s.load(doc, cdb) != MESH_CDB_SUCCESS) {
            MESH_LOGE("%s", s.message);
            return MESH_CDB_FAILURE;
        }
    }
    return MESH_CDB_SUCCESS;
}

}  // namespace meshcdb
