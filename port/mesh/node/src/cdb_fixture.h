// A node's place in a configuration database file (the JSON the mesh
// manager keeps), so a simulated node can start already provisioned and
// configured: its address, keys and bindings.
#ifndef BLEMESH_CDB_FIXTURE_H
#define BLEMESH_CDB_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "beacons.h"
#include "node_state.h"

namespace blemesh {
namespace node {

struct CdbEntry {
    Identity identity;  // the IV index is not in the database; it stays 0
    std::vector<std::pair<uint16_t, Key>> appKeys;
    std::vector<std::pair<uint32_t, uint16_t>> bindings;  // (model, app key index) of the primary element
    std::vector<std::pair<uint32_t, uint16_t>> subscriptions;  // (model, group address)
};

// The entry of the node with `uuid` in the database `json`; false (with
// `error` saying why) when the text is not a database, the node is missing,
// or a key or address it needs is absent or malformed.
bool findCdbNode(const std::string &json, const Uuid &uuid, CdbEntry &out, std::string &error);

}  // namespace node
}  // namespace blemesh

#endif
