// What a simulated node keeps across restarts, as "key value" lines.
#ifndef BLEMESH_NODE_STATE_H
#define BLEMESH_NODE_STATE_H

#include <string>

#include "node_models.h"

namespace blemesh {
namespace node {

// Writes the sequence number, application keys, bindings and OnOff state
// (to a temporary file renamed over `path`); false when it cannot.
struct Identity {
    Key netKey{};
    Key devKey{};
    uint16_t address = 0;
    uint32_t ivIndex = 0;
};

bool saveState(const std::string &path, const Identity &identity, uint32_t seq, const NodeModels &models);
// The node's keys and address from a state file; false when there is none
// (an unprovisioned node) or it is malformed.
bool loadIdentity(const std::string &path, Identity &out);
// Restores them; false when the file is missing or a line is malformed
// (nothing is restored then).
bool loadState(const std::string &path, uint32_t &seq, NodeModels &models);

}  // namespace node
}  // namespace blemesh

#endif
