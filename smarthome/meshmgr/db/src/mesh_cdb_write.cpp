// Section writers: database records to the JSON document, members in the
// file's fixed order.
#include "mesh_cdb_internal.h"
#include "mesh_mgr_log.h"

using namespace meshcdb;

namespace {

constexpr uint8_t kTransmitCountMask = 0x7;

// Owns a heap text from the conversions.
struct Text {
    char *text;
    explicit Text(char *t) : text(t) {}
    ~Text() { blemeshOsal_heapFree(text); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
};

bool addText(cJSON *object, const char *name, char *owned) {
    Text t(owned);
    return t.text && cJSON_AddStringToObject(object, name, t.text);
}

// Hex text of bytes, two lower-case digits each, into `out` (room for 2n + 1).
void hexInto(const uint8_t *bytes, size_t length, char *out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    out[2 * length] = '\0';
}

// The 16-bit writers' 4-digit text (high byte first, the same for both).
bool addHex16(cJSON *object, const char *name, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
    char text[5];
    hexInto(bytes, 2, text);
    return cJSON_AddStringToObject(object, name, text) != nullptr;
}

bool addBytes16(cJSON *object, const char *name, const uint8_t *bytes) {
    char text[33];
    hexInto(bytes, 16, text);
    return cJSON_AddStringToObject(object, name, text) != nullptr;
}

bool addAddr(cJSON *object, const char *name, const mesh_cdb_addr_uuid &a) {
    if (a.length > 16) return addText(object, name, mesh_cdb_convert_addr_or_uuid_to_string(a.bytes, a.length));
    char text[33];
    hexInto(a.bytes, a.length, text);
    return cJSON_AddStringToObject(object, name, text) != nullptr;
}

bool addNumber(cJSON *object, const char *name, double value) {
    return cJSON_AddNumberToObject(object, name, value) != nullptr;
}

template <typename List, typename Fn>
cJSON *arrayOf(const List &list, Fn write) {
    cJSON *array = cJSON_CreateArray();
    if (!array) return nullptr;
    for (auto *e = list.first; e; e = e->next) {
        cJSON *item = write(e);
        if (!item) {
            cJSON_Delete(array);
            return nullptr;
        }
        cJSON_AddItemToArray(array, item);
    }
    return array;
}

// Builds an object with `fill`; null (and nothing leaked) when it fails.
template <typename Fn>
cJSON *objectOf(Fn fill) {
    cJSON *object = cJSON_CreateObject();
    if (object && !fill(object)) {
        cJSON_Delete(object);
        return nullptr;
    }
    return object;
}

bool attach(cJSON *object, const char *name, cJSON *value) {
    if (!value) return false;
    cJSON_AddItemToObject(object, name, value);
    return true;
}

template <typename List>
cJSON *rangeArray(const List &list, const char *message) {
    return arrayOf(list, [message](const mesh_cdb_addr_range *r) -> cJSON * {
        if (!r->low || !r->high) {
            MESH_LOGE("%s", message);
            return nullptr;
        }
        return objectOf([r](cJSON *o) { return addHex16(o, "lowAddress", r->low) && addHex16(o, "highAddress", r->high); });
    });
}

cJSON *provisionerJson(const mesh_cdb_provisioner *p) {
    if (!p->name) {
        MESH_LOGE("The provisioner item to convert does not have a name\n");
        return nullptr;
    }
    return objectOf([p](cJSON *o) {
        return cJSON_AddStringToObject(o, "provisionerName", p->name) && addBytes16(o, "UUID", p->uuid) &&
               attach(o, "allocatedUnicastRange",
                      rangeArray(p->unicast_ranges, "Unicast range item does not have high or low address field\n")) &&
               attach(o, "allocatedGroupRange",
                      rangeArray(p->group_ranges, "Group range item does not have high or low address field\n")) &&
               attach(o, "allocatedSceneRange", arrayOf(p->scene_ranges, [](const mesh_cdb_scene_range *r) -> cJSON * {
                          if (!r->first || !r->last) {
                              MESH_LOGE("Scene range item does not have first or last scene field\n");
                              return nullptr;
                          }
                          return objectOf([r](cJSON *s) {
                              return addHex16(s, "firstScene", r->first) && addHex16(s, "lastScene", r->last);
                          });
                      }));
    });
}

cJSON *netKeyJson(const mesh_cdb_netkey *k) {
    if (!k->name || !k->min_security || !k->timestamp) {
        MESH_LOGE("Invalid net key item, does not have all mandatory fields\n");
        return nullptr;
    }
    return objectOf([k](cJSON *o) {
        return cJSON_AddStringToObject(o, "name", k->name) && addNumber(o, "index", k->index) &&
               addNumber(o, "phase", k->phase) && addBytes16(o, "key", k->key) &&
               cJSON_AddStringToObject(o, "minSecurity", k->min_security) &&
               (!k->has_old_key || addBytes16(o, "oldKey", k->old_key)) &&
               cJSON_AddStringToObject(o, "timestamp", k->timestamp);
    });
}

cJSON *appKeyJson(const mesh_cdb_appkey *k) {
    if (!k->name) {
        MESH_LOGE("Invalid app key item, does not have all mandatory fields\n");
        return nullptr;
    }
    return objectOf([k](cJSON *o) {
        return cJSON_AddStringToObject(o, "name", k->name) && addNumber(o, "index", k->index) &&
               addNumber(o, "boundNetKey", k->bound_net_key) && addBytes16(o, "key", k->key) &&
               (!k->has_old_key || addBytes16(o, "oldKey", k->old_key));
    });
}

template <typename List>
cJSON *nodeKeys(const List &list) {
    return arrayOf(list, [](const mesh_cdb_node_key *k) {
        return objectOf([k](cJSON *o) {
            return addNumber(o, "index", k->index) && cJSON_AddBoolToObject(o, "updated", k->updated != 0);
        });
    });
}

cJSON *modelJson(const mesh_cdb_model *m) {
    return objectOf([m](cJSON *o) {
        bool ok = addHex16(o, "modelId", m->model_id) &&
                  attach(o, "subscribe", arrayOf(m->subscriptions, [](const mesh_cdb_addr_uuid *a) -> cJSON * {
                             if (a->length > 16) return nullptr;
                             char text[33];
                             hexInto(a->bytes, a->length, text);
                             return cJSON_CreateString(text);
                         }));
        if (ok && m->has_publication) {
            ok = attach(o, "publish", objectOf([m](cJSON *p) {
                            return (!m->pub_address.length || addAddr(p, "address", m->pub_address)) &&
                                   addNumber(p, "index", m->pub_app_key_index) && addNumber(p, "ttl", m->pub_ttl) &&
                                   addNumber(p, "period", m->pub_period) &&
                                   addNumber(p, "credentials", m->pub_credentials) &&
                                   attach(p, "retransmit", objectOf([m](cJSON *r) {
                                              return addNumber(r, "count", m->retransmit_count) &&
                                                     addNumber(r, "interval", m->retransmit_interval);
                                          }));
                        }));
        }
        return ok && attach(o, "bind", arrayOf(m->bind, [](const mesh_cdb_u16_entry *b) {
                                return cJSON_CreateNumber(b->value);
                            }));
    });
}

cJSON *elementJson(const mesh_cdb_element *e) {
    return objectOf([e](cJSON *o) {
        return (!e->name || cJSON_AddStringToObject(o, "name", e->name)) && addNumber(o, "index", e->index) &&
               addHex16(o, "location", e->location) &&
               attach(o, "models", arrayOf(e->models, modelJson));
    });
}

cJSON *transmitJson(uint8_t count, uint32_t interval) {
    return objectOf([count, interval](cJSON *o) {
        return addNumber(o, "count", count & kTransmitCountMask) && addNumber(o, "interval", interval);
    });
}

}  // namespace

extern "C" cJSON *mesh_cdb_get_node_as_json(const mesh_cdb_node *n);

cJSON *mesh_cdb_get_node_as_json(const mesh_cdb_node *n) {
    return objectOf([n](cJSON *o) {
        bool ok = addBytes16(o, "UUID", n->uuid) && addHex16(o, "unicastAddress", n->unicast_address) &&
                  addBytes16(o, "deviceKey", n->device_key) &&
                  (!n->security || cJSON_AddStringToObject(o, "security", n->security)) &&
                  attach(o, "netKeys", nodeKeys(n->net_keys)) &&
                  cJSON_AddBoolToObject(o, "configComplete", n->config_complete != 0);
        if (ok && n->name) ok = cJSON_AddStringToObject(o, "name", n->name) != nullptr;
        if (ok && n->has_composition)
            ok = addHex16(o, "cid", n->cid) && addHex16(o, "pid", n->pid) && addHex16(o, "vid", n->vid);
        if (ok && n->has_crpl) ok = addHex16(o, "crpl", n->crpl);
        return ok &&
               attach(o, "features", objectOf([n](cJSON *f) {
                          return addNumber(f, "relay", n->relay) && addNumber(f, "proxy", n->proxy) &&
                                 addNumber(f, "lowPower", n->low_power) && addNumber(f, "friend", n->friend_feature);
                      })) &&
               cJSON_AddBoolToObject(o, "secureNetworkBeacon", n->secure_network_beacon != 0) &&
               addNumber(o, "defaultTTL", n->default_ttl) &&
               attach(o, "networkTransmit", transmitJson(n->network_transmit_count, n->network_transmit_interval)) &&
               attach(o, "relayRetransmit", transmitJson(n->relay_retransmit_count, n->relay_retransmit_interval)) &&
               attach(o, "appKeys", nodeKeys(n->app_keys)) && attach(o, "elements", arrayOf(n->elements, elementJson)) &&
               cJSON_AddBoolToObject(o, "blacklisted", n->blacklisted != 0);
    });
}

namespace meshcdb {

cJSON *toJson(const mesh_cdb *cdb) {
    if (!cdb->schema || !cdb->id || !cdb->version || !cdb->mesh_name || !cdb->timestamp) {
        MESH_LOGE("Given CDB mesh nw does not have all required fields\n");
        MESH_LOGE("Failed to get mesh nw as json\n");
        return nullptr;
    }
    cJSON *root = objectOf([cdb](cJSON *o) {
        return cJSON_AddStringToObject(o, "$schema", cdb->schema) && cJSON_AddStringToObject(o, "id", cdb->id) &&
               cJSON_AddStringToObject(o, "version", cdb->version) && addBytes16(o, "meshUUID", cdb->mesh_uuid) &&
               cJSON_AddStringToObject(o, "meshName", cdb->mesh_name) &&
               cJSON_AddStringToObject(o, "timestamp", cdb->timestamp);
    });
    if (!root) {
        MESH_LOGE("Failed to get mesh nw as json\n");
        return nullptr;
    }
    struct Section {
        const char *name;
        cJSON *value;
        const char *message;
    };
    // Built in this order; the first that fails stops the save.
    Section sections[6] = {{"provisioners", nullptr, "Failed to get mesh provisioners as json\n"},
                           {"netKeys", nullptr, "Failed to get mesh netkeys as json\n"},
                           {"appKeys", nullptr, "Failed to get mesh appkeys as json\n"},
                           {"nodes", nullptr, "Failed to get mesh nodes as json\n"},
                           {"groups", nullptr, "Failed to get mesh groups as json\n"},
                           {"scenes", nullptr, "Failed to get mesh scenes as json\n"}};
    sections[0].value = arrayOf(cdb->provisioners, provisionerJson);
    if (sections[0].value) sections[1].value = arrayOf(cdb->net_keys, netKeyJson);
    if (sections[1].value) sections[2].value = arrayOf(cdb->app_keys, appKeyJson);
    if (sections[2].value) sections[3].value = arrayOf(cdb->nodes, mesh_cdb_get_node_as_json);
    if (sections[3].value) {
        sections[4].value = arrayOf(cdb->groups, [](const mesh_cdb_group *g) -> cJSON * {
            if (!g->name || !g->address.length || !g->parent_address.length) {
                MESH_LOGE("The group item does not have all mandatory fields\n");
                return nullptr;
            }
            return objectOf([g](cJSON *o) {
                return cJSON_AddStringToObject(o, "name", g->name) && addAddr(o, "address", g->address) &&
                       addAddr(o, "parentAddress", g->parent_address);
            });
        });
    }
    if (sections[4].value) {
        sections[5].value = arrayOf(cdb->scenes, [](const mesh_cdb_scene *s) -> cJSON * {
            if (!s->name || !s->number) {
                MESH_LOGE("The scene item does not have all mandatory fields\n");
                return nullptr;
            }
            return objectOf([s](cJSON *o) {
                return cJSON_AddStringToObject(o, "name", s->name) && addHex16(o, "number", s->number) &&
                       attach(o, "addresses", arrayOf(s->addresses, [](const mesh_cdb_u16_entry *a) -> cJSON * {
                                  const uint8_t bytes[2] = {uint8_t(a->value >> 8), uint8_t(a->value)};
                                  char text[5];
                                  hexInto(bytes, 2, text);
                                  return cJSON_CreateString(text);
                              }));
            });
        });
    }
    bool ok = true;
    for (Section &s : sections) {
        if (ok && !s.value) {
            MESH_LOGE("%s", s.message);
            ok = false;
        }
    }
    if (!ok) {
        for (Section &s : sections) cJSON_Delete(s.value);
        cJSON_Delete(root);
        return nullptr;
    }
    for (Section &s : sections) cJSON_AddItemToObject(root, s.name, s.value);
    return root;
}

}  // namespace meshcdb
