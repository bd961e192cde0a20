/*
 * Keeps a node's identity and model state in a text file, one record per line with a name followed
 * by its values. One function writes the whole file; two others read it back, each taking the
 * records it needs: the identity on one side, and sequence number, keys, bindings and OnOff state
 * on the other. Both readers collect into locals first, so a failed load leaves the caller's
 * objects as they were.
 */
#include "node_state.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "hex.h"

namespace blemesh {
namespace node {

namespace {

// Takes the next field as 32 hex digits. The output is written only once the length is known to
// fit its 16 bytes.
bool readKey(std::istringstream &fields, Key &out) {
    std::string text;
    Bytes key;
    if (!(fields >> text) || !fromHex(text, key) || key.size() != 16) return false;
    std::copy(key.begin(), key.end(), out.begin());
    return true;
}

}  // namespace

bool saveState(const std::string &path, const Identity &identity, uint32_t seq, const NodeModels &models) {
    const std::string temporary = path + ".tmp";
    {
        // The inner scope closes the stream before the rename, so the file is complete when it
        // takes its final name.
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) return false;
        out << "netkey " << toHex(identity.netKey) << "\n";
        out << "devkey " << toHex(identity.devKey) << "\n";
        out << "address " << identity.address << "\n";
        out << "iv " << identity.ivIndex << "\n";
        out << "seq " << seq << "\n";
        for (const auto &k : models.appKeys()) out << "appkey " << k.first << " " << toHex(k.second) << "\n";
        for (const auto &b : models.bindings()) out << "bind " << b.first << " " << b.second << "\n";
        out << "onoff " << (models.onOff() ? 1 : 0) << "\n";
        // Forces buffered text out, so that a write error such as a full disk shows up here while
        // the old file is still in place.
        if (!out.flush()) return false;
    }
    // On POSIX systems this replaces the old file in one step: a reader finds either the old state
    // or the new, never half of one.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool loadState(const std::string &path, uint32_t &seq, NodeModels &models) {
    std::ifstream in(path);
    if (!in) return false;
    struct Pending {
        uint32_t seq = 0;
        std::vector<std::pair<uint16_t, Key>> keys;
        std::vector<std::pair<uint32_t, uint16_t>> bindings;
        bool onOff = false;
    } p;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name == "seq") {
            if (!(fields >> p.seq)) return false;
        } else if (name == "appkey") {
            unsigned index = 0;
            std::string text;
            Bytes key;
            // Key indexes have 12 bits. Checking before the cast keeps a larger number from being
            // cut down to another valid index.
            if (!(fields >> index >> text) || index > 0xfff || !fromHex(text, key) || key.size() != 16) return false;
            Key k{};
            std::copy(key.begin(), key.end(), k.begin());
            p.keys.emplace_back(uint16_t(index), k);
        } else if (name == "bind") {
            uint32_t model = 0;
            unsigned index = 0;
            if (!(fields >> model >> index) || index > 0xfff) return false;
            p.bindings.emplace_back(model, uint16_t(index));
        } else if (name == "onoff") {
            int on = 0;
            if (!(fields >> on)) return false;
            // The names accepted below belong to loadIdentity and are skipped, like blank lines;
            // an unknown name fails the load.
            p.onOff = on != 0;
        } else if (name != "netkey" && name != "devkey" && name != "address" && name != "iv" && !name.empty()) {
            return false;
        }
    }
    seq = p.seq;
    // Going through the restore methods also registers each key with the engine. If an index
    // occurs twice, the later line wins.
    for (const auto &k : p.keys) models.restoreAppKey(k.first, k.second);
    for (const auto &b : p.bindings) models.restoreBinding(b.first, b.second);
    models.restoreOnOff(p.onOff);
    return true;
}

// Each required record sets one bit, and 1 + 2 + 4 + 8 = 15 means all four were seen. Other names
// are passed over.
bool loadIdentity(const std::string &path, Identity &out) {
    std::ifstream in(path);
    if (!in) return false;
    Identity id;
    int found = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        unsigned long value = 0;
        if (name == "netkey") {
            if (!readKey(fields, id.netKey)) return false;
            found |= 1;
        } else if (name == "devkey") {
            if (!readKey(fields, id.devKey)) return false;
            found |= 2;
        } else if (name == "address") {
            // The cast alone would turn 65537 into the valid address 1; the limit of 0x7fff on the
            // full value rejects it.
            if (!(fields >> value) || !isUnicast(uint16_t(value)) || value > 0x7fff) return false;
            id.address = uint16_t(value);
            found |= 4;
        } else if (name == "iv") {
            if (!(fields >> value) || value > 0xffffffffUL) return false;
            id.ivIndex = uint32_t(value);
            found |= 8;
        }
    }
    if (found != 15) return false;
    out = id;
    return true;
}

}  // namespace node
}  // namespace blemesh
