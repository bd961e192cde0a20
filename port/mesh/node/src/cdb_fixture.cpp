#include "cdb_fixture.h"

#include <cstdlib>

#include <rapidjson/document.h>

#include "hex.h"
#include "node_models.h"
#include "port/json_depth.h"

namespace blemesh {
namespace node {
namespace {

using rapidjson::Value;

bool text(const Value &object, const char *name, std::string &out) {
    if (!object.IsObject()) return false;
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

bool keyText(const Value &object, const char *name, Key &out) {
    std::string t;
    Bytes b;
    if (!text(object, name, t) || !fromHex(t, b) || b.size() != 16) return false;
    std::copy(b.begin(), b.end(), out.begin());
    return true;
}

// 16-bit hex text, with or without "0x".
// The database names the platform's firmware update and BLOB transfer
// servers by their 16-bit model numbers; they are the company's vendor models.
uint32_t vendorOf(uint16_t model) {
    if (model == kVendorFirmwareUpdate || model == kVendorBlobTransfer) return uint32_t(kPlatformCompanyId) << 16 | model;
    return model;
}

bool hex16(const std::string &t, uint16_t &out) {
    if (t.empty() || t.size() > 6) return false;
    char *end = nullptr;
    const unsigned long v = std::strtoul(t.c_str(), &end, 16);
    if (*end != '\0' || v > 0xffff) return false;
    out = uint16_t(v);
    return true;
}

bool integer(const Value &object, const char *name, unsigned &out) {
    if (!object.IsObject()) return false;
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsUint()) return false;
    out = it->value.GetUint();
    return true;
}

const Value *array(const Value &object, const char *name) {
    if (!object.IsObject()) return nullptr;
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsArray() ? &it->value : nullptr;
}

// The key with `index` in one of the database's key lists.
bool keyByIndex(const Value &keys, unsigned index, Key &out) {
    for (const Value &k : keys.GetArray()) {
        unsigned i = 0;
        if (integer(k, "index", i) && i == index) return keyText(k, "key", out);
    }
    return false;
}

}  // namespace

bool findCdbNode(const std::string &json, const Uuid &uuid, CdbEntry &out, std::string &error) {
    if (port::jsonTooDeep(json)) {
        error = port::kJsonTooDeep;
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        error = "not a JSON object";
        return false;
    }
    const Value *netKeys = array(doc, "netKeys");
    const Value *appKeys = array(doc, "appKeys");
    const Value *nodes = array(doc, "nodes");
    if (!netKeys || !appKeys || !nodes) {
        error = "netKeys, appKeys or nodes missing";
        return false;
    }
    const std::string wanted = toHex(uuid);
    for (const Value &node : nodes->GetArray()) {
        std::string id;
        Bytes idBytes;
        if (!text(node, "UUID", id) || !fromHex(id, idBytes) || toHex(idBytes) != wanted) continue;
        CdbEntry entry;
        std::string address;
        if (!text(node, "unicastAddress", address) || !hex16(address, entry.identity.address) ||
            !isUnicast(entry.identity.address) || !keyText(node, "deviceKey", entry.identity.devKey)) {
            error = "node without a unicast address or device key";
            return false;
        }
        const Value *nodeNetKeys = array(node, "netKeys");
        unsigned netIndex = 0;
        if (!nodeNetKeys || nodeNetKeys->Empty() || !integer((*nodeNetKeys)[0], "index", netIndex) ||
            !keyByIndex(*netKeys, netIndex, entry.identity.netKey)) {
            error = "node without a known network key";
            return false;
        }
        if (const Value *nodeAppKeys = array(node, "appKeys")) {
            for (const Value &k : nodeAppKeys->GetArray()) {
                unsigned index = 0;
                Key key{};
                if (!integer(k, "index", index) || index > 0xfff || !keyByIndex(*appKeys, index, key)) {
                    error = "node with an unknown application key";
                    return false;
                }
                entry.appKeys.emplace_back(uint16_t(index), key);
            }
        }
        const Value *elements = array(node, "elements");
        const Value *models = elements && !elements->Empty() ? array((*elements)[0], "models") : nullptr;
        if (models) {
            for (const Value &m : models->GetArray()) {
                std::string modelText;
                uint16_t model = 0;
                if (!text(m, "modelId", modelText) || !hex16(modelText, model)) continue;
                const uint32_t id = vendorOf(model);
                if (const Value *bind = array(m, "bind"))
                    for (const Value &b : bind->GetArray())
                        if (b.IsUint() && b.GetUint() <= 0xfff) entry.bindings.emplace_back(id, uint16_t(b.GetUint()));
                if (const Value *subscribe = array(m, "subscribe"))
                    for (const Value &sub : subscribe->GetArray()) {
                        uint16_t group = 0;
                        if (sub.IsString() && hex16(sub.GetString(), group) && isGroup(group))
                            entry.subscriptions.emplace_back(id, group);
                    }
            }
        }
        out = entry;
        return true;
    }
    error = "no node with UUID " + wanted;
    return false;
}

}  // namespace node
}  // namespace blemesh
