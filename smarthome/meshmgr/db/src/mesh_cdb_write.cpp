// Section writers: database records to the file's text, members in the
// file's fixed order.
#include "mesh_cdb_internal.h"
#include "mesh_mgr_log.h"

using namespace meshcdb;

namespace {

// Turns the in-memory database into the text of its file. writeDocument checks the top-level
// fields, then writes one section after another; each section walks a linked list and calls a
// record writer, which fills one object through Members. All of them append to the same JsonText,
// so the order of the calls is the order of the members in the file. A false from any checked step
// travels up through the nested callbacks and ends the save, and the partial text is dropped with
// its JsonText.
constexpr uint8_t kTransmitCountMask = 0x7;
constexpr size_t kDocumentBytes = 16384;
constexpr size_t kNodeBytes = 4096;

// The members of one record: each writes its key and value.
using Name = JsonText::Name;

// Borrows the writer, which must outlive it. Each member() has to be followed by exactly one
// value: the comma is written with the next key, so a key left without a value would go unnoticed
// and spoil the text.
struct Members {
    JsonText &json;

    void text(Name name, const char *value) {
        json.member(name);
        // A null value is written as "", since JsonText::quoted replaces it; callers that want the
        // member left out test for null first.
        json.string(value);
    }
    void number(Name name, double value) {
        json.member(name);
        json.number(value);
    }
    void boolean(Name name, bool value) {
        json.member(name);
        json.boolean(value);
    }
    // The 16-bit writers' 4-digit text (high byte first, the same for both).
    void hex16(Name name, uint16_t value) {
        // 0x0c01 is split into 0x0c and 0x01 and written as "0c01", without going through a heap
        // string.
        const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
        json.member(name);
        json.hex(bytes, 2);
    }
    // Always reads 16 bytes, with no null test.
    void bytes16(Name name, const uint8_t *bytes) {
        json.member(name);
        json.hex(bytes, 16);
    }
    bool address(Name name, const mesh_cdb_addr_uuid &a) {
        // Tested before the key is written. Null bytes with length 0 pass and give "".
        if (!a.bytes && a.length) return false;
        json.member(name);
        json.hex(a.bytes, a.length);
        return true;
    }
    // An object member: `fill` writes its members.
    template <typename Fill>
    bool object(Name name, Fill fill) {
        json.member(name);
        return objectOf(json, fill);
    }
    // An array member of one element per entry of `list`.
    template <typename List, typename Each>
    bool array(Name name, const List &list, Each each) {
        json.member(name);
        json.beginArray();
        // An empty list writes "[]", so the member is present even with no entries.
        for (auto *e = list.first; e; e = e->next)
            if (!each(e)) return false;
        json.endArray();
        return true;
    }

    // Static because an array element has no name: beginObject puts the ", " between elements
    // itself, while a named object gets its key from object() first.
    template <typename Fill>
    static bool objectOf(JsonText &json, Fill fill) {
        json.beginObject();
        Members members{json};
        // A failed fill leaves the object unclosed and its level still on the stack, so nothing
        // more can be written to this JsonText; callers must pass the false on.
        if (!fill(members)) return false;
        json.endObject();
        return true;
    }
};

template <typename List>
bool rangeArray(Members &o, Name name, const List &list, const char *message) {
    return o.array(name, list, [&](const mesh_cdb_addr_range *r) {
        // A bound of zero counts as missing, and one such range fails the whole save.
        if (!r->low || !r->high) {
            MESH_LOGE("%s", message);
            return false;
        }
        return Members::objectOf(o.json, [r](Members &m) {
            m.hex16("lowAddress", r->low);
            m.hex16("highAddress", r->high);
            return true;
        });
    });
}

bool provisioner(JsonText &json, const mesh_cdb_provisioner *p) {
    if (!p->name) {
        MESH_LOGE("The provisioner item to convert does not have a name\n");
        return false;
    }
    return Members::objectOf(json, [p](Members &o) {
        o.text("provisionerName", p->name);
        o.bytes16("UUID", p->uuid);
        // The && chain sets the order of the three arrays and stops at the first that fails.
        return rangeArray(o, "allocatedUnicastRange", p->unicast_ranges,
                          "Unicast range item does not have high or low address field\n") &&
               rangeArray(o, "allocatedGroupRange", p->group_ranges,
                          "Group range item does not have high or low address field\n") &&
               o.array("allocatedSceneRange", p->scene_ranges, [&](const mesh_cdb_scene_range *r) {
                   if (!r->first || !r->last) {
                       MESH_LOGE("Scene range item does not have first or last scene field\n");
                       return false;
                   }
                   return Members::objectOf(o.json, [r](Members &s) {
                       s.hex16("firstScene", r->first);
                       s.hex16("lastScene", r->last);
                       return true;
                   });
               });
    });
}

bool netKey(JsonText &json, const mesh_cdb_netkey *k) {
    // Checked before the object is opened. The key bytes are an inline read of 16 and have no
    // check here.
    if (!k->name || !k->min_security || !k->timestamp) {
        MESH_LOGE("Invalid net key item, does not have all mandatory fields\n");
        return false;
    }
    return Members::objectOf(json, [k](Members &o) {
        o.text("name", k->name);
        o.number("index", k->index);
        o.number("phase", k->phase);
        o.bytes16("key", k->key);
        o.text("minSecurity", k->min_security);
        // Without an old key the member is left out, not written empty; when present it stands
        // between minSecurity and timestamp.
        if (k->has_old_key) o.bytes16("oldKey", k->old_key);
        o.text("timestamp", k->timestamp);
        return true;
    });
}

bool appKey(JsonText &json, const mesh_cdb_appkey *k) {
    if (!k->name) {
        MESH_LOGE("Invalid app key item, does not have all mandatory fields\n");
        return false;
    }
    return Members::objectOf(json, [k](Members &o) {
        o.text("name", k->name);
        o.number("index", k->index);
        o.number("boundNetKey", k->bound_net_key);
        o.bytes16("key", k->key);
        if (k->has_old_key) o.bytes16("oldKey", k->old_key);
        return true;
    });
}

// Serves both the netKeys and appKeys of a node, which hold only an index and a state; the key
// bytes are in the document's own key sections.
template <typename List>
bool nodeKeys(Members &o, Name name, const List &list) {
    return o.array(name, list, [&](const mesh_cdb_node_key *k) {
        return Members::objectOf(o.json, [k](Members &m) {
            m.number("index", k->index);
            m.boolean("updated", k->updated != 0);
            return true;
        });
    });
}

bool model(JsonText &json, const mesh_cdb_model *m) {
    return Members::objectOf(json, [m](Members &o) {
        o.hex16("modelId", m->model_id);
        if (!o.array("subscribe", m->subscriptions, [&](const mesh_cdb_addr_uuid *a) {
                // More than 16 bytes is refused here, the same limit
                // mesh_cdb_get_addr_or_uuid_as_hex_buffer sets when such text is read.
                if (a->length > 16 || (!a->bytes && a->length)) return false;
                // Goes straight to the writer, as array elements have no key; hex() adds the
                // separator from the second element on.
                o.json.hex(a->bytes, a->length);
                return true;
            }))
            return false;
        if (m->has_publication &&
            !o.object("publish", [m](Members &p) {
                // An address of length 0 leaves out only this member; the rest of the publication
                // is still written.
                if (m->pub_address.length && !p.address("address", m->pub_address)) return false;
                p.number("index", m->pub_app_key_index);
                p.number("ttl", m->pub_ttl);
                p.number("period", m->pub_period);
                p.number("credentials", m->pub_credentials);
                return p.object("retransmit", [m](Members &r) {
                    r.number("count", m->retransmit_count);
                    r.number("interval", m->retransmit_interval);
                    return true;
                });
            }))
            return false;
        // Bound keys are plain numbers, unlike the addresses of a scene, which are hex strings.
        return o.array("bind", m->bind, [&](const mesh_cdb_u16_entry *b) {
            o.json.number(b->value);
            return true;
        });
    });
}

bool element(JsonText &json, const mesh_cdb_element *e) {
    return Members::objectOf(json, [e](Members &o) {
        // The name is optional here, whereas a missing name on a key, group, scene or provisioner
        // fails the save.
        if (e->name) o.text("name", e->name);
        o.number("index", e->index);
        o.hex16("location", e->location);
        return o.array("models", e->models, [&](const mesh_cdb_model *m) { return model(o.json, m); });
    });
}

bool transmit(Members &o, Name name, uint8_t count, uint32_t interval) {
    return o.object(name, [count, interval](Members &t) {
        // Only the low three bits are written, so a stored count of 9 comes out as 1.
        t.number("count", count & kTransmitCountMask);
        t.number("interval", interval);
        return true;
    });
}

bool node(JsonText &json, const mesh_cdb_node *n) {
    return Members::objectOf(json, [n](Members &o) {
        o.bytes16("UUID", n->uuid);
        o.hex16("unicastAddress", n->unicast_address);
        o.bytes16("deviceKey", n->device_key);
        if (n->security) o.text("security", n->security);
        if (!nodeKeys(o, "netKeys", n->net_keys)) return false;
        o.boolean("configComplete", n->config_complete != 0);
        if (n->name) o.text("name", n->name);
        // One flag covers all three identifiers: they are written together or not at all.
        if (n->has_composition) {
            o.hex16("cid", n->cid);
            o.hex16("pid", n->pid);
            o.hex16("vid", n->vid);
        }
        if (n->has_crpl) o.hex16("crpl", n->crpl);
        // The result can be ignored because this fill always returns true; a check added inside it
        // would need its result tested here, as for transmit below.
        o.object("features", [n](Members &f) {
            f.number("relay", n->relay);
            f.number("proxy", n->proxy);
            f.number("lowPower", n->low_power);
            f.number("friend", n->friend_feature);
            return true;
        });
        o.boolean("secureNetworkBeacon", n->secure_network_beacon != 0);
        o.number("defaultTTL", n->default_ttl);
        transmit(o, "networkTransmit", n->network_transmit_count, n->network_transmit_interval);
        transmit(o, "relayRetransmit", n->relay_retransmit_count, n->relay_retransmit_interval);
        // These can fail, through a bad subscription or publication address deep in a model, so
        // their result must be passed on.
        if (!nodeKeys(o, "appKeys", n->app_keys) ||
            !o.array("elements", n->elements, [&](const mesh_cdb_element *e) { return element(o.json, e); }))
            return false;
        o.boolean("blacklisted", n->blacklisted != 0);
        return true;
    });
}

bool group(JsonText &json, const mesh_cdb_group *g) {
    // The test is on the lengths, not the values: a parent address of zero is two zero bytes, has
    // length 2 and passes.
    if (!g->name || !g->address.length || !g->parent_address.length) {
        MESH_LOGE("The group item does not have all mandatory fields\n");
        return false;
    }
    return Members::objectOf(json, [g](Members &o) {
        o.text("name", g->name);
        return o.address("address", g->address) && o.address("parentAddress", g->parent_address);
    });
}

bool scene(JsonText &json, const mesh_cdb_scene *s) {
    // Zero is not a usable scene number, so it counts as a missing field.
    if (!s->name || !s->number) {
        MESH_LOGE("The scene item does not have all mandatory fields\n");
        return false;
    }
    return Members::objectOf(json, [s](Members &o) {
        o.text("name", s->name);
        o.hex16("number", s->number);
        return o.array("addresses", s->addresses, [&](const mesh_cdb_u16_entry *a) {
            // The same bytes as Members::hex16, which cannot be used here because it would write a
            // key inside the array.
            const uint8_t bytes[2] = {uint8_t(a->value >> 8), uint8_t(a->value)};
            o.json.hex(bytes, 2);
            return true;
        });
    });
}

// One section of the document: an array of the list's records.
template <typename List, typename Write>
bool section(Members &o, Name name, const List &list, Write write, const char *message) {
    // The generic lambda lets one function serve every list type; the record type follows from the
    // list and must match what `write` takes.
    if (o.array(name, list, [&](const auto *record) { return write(o.json, record); })) return true;
    // Logged after the record's own message, if it had one, so the log names the section as well.
    MESH_LOGE("%s", message);
    return false;
}

}  // namespace

// A node as a document of its own, as the database holds it.
extern "C" cJSON *mesh_cdb_get_node_as_json(const mesh_cdb_node *n);

cJSON *mesh_cdb_get_node_as_json(const mesh_cdb_node *n) {
    JsonText json;
    // Writes the node as text and parses it back, so the tree has the same members and order as
    // the file. The caller owns the result and frees it with cJSON_Delete; null means the node
    // could not be written or parsed.
    return node(json, n) ? cJSON_Parse(json.text().c_str()) : nullptr;
}

namespace meshcdb {

// On failure `text` is untouched, so the caller never receives half a document.
bool writeDocument(const mesh_cdb *cdb, std::string &text) {
    if (!cdb->schema || !cdb->id || !cdb->version || !cdb->mesh_name || !cdb->timestamp) {
        MESH_LOGE("Given CDB mesh nw does not have all required fields\n");
        MESH_LOGE("Failed to get mesh nw as json\n");
        return false;
    }
    JsonText json;
    // Room for the whole text at once (a node takes a few KiB).
    size_t nodes = 0;
    for (const mesh_cdb_node *n = cdb->nodes.first; n; n = n->next) ++nodes;
    // An estimate, not a limit: ten nodes reserve 16384 + 10 * 4096 = 57344 bytes, and a larger
    // text makes the buffer grow.
    json.reserve(kDocumentBytes + kNodeBytes * nodes);
    // Sections in the file's order; the first that fails stops the save.
    const bool ok = Members::objectOf(json, [cdb](Members &o) {
        o.text("$schema", cdb->schema);
        o.text("id", cdb->id);
        o.text("version", cdb->version);
        o.bytes16("meshUUID", cdb->mesh_uuid);
        o.text("meshName", cdb->mesh_name);
        o.text("timestamp", cdb->timestamp);
        // Each section is written even when its list is empty. The && chain fixes their order, so
        // moving a line here changes the file's layout.
        return section(o, "provisioners", cdb->provisioners, provisioner, "Failed to get mesh provisioners as json\n") &&
               section(o, "netKeys", cdb->net_keys, netKey, "Failed to get mesh netkeys as json\n") &&
               section(o, "appKeys", cdb->app_keys, appKey, "Failed to get mesh appkeys as json\n") &&
               section(o, "nodes", cdb->nodes, node, "Failed to get mesh nodes as json\n") &&
               section(o, "groups", cdb->groups, group, "Failed to get mesh groups as json\n") &&
               section(o, "scenes", cdb->scenes, scene, "Failed to get mesh scenes as json\n");
    });
    if (!ok) return false;
    // Taken only after objectOf has closed the outermost object, when the text is complete.
    text = json.take();
    return true;
}

}  // namespace meshcdb
