// A replay protection list kept in a file, so that a restarted stack or node
// does not take an old message again. One network's list: the first line is
// "network ID" (the network ID of its key, hex), then "SOURCE VALUE" per
// source (address and (IV index << 24) | SEQ, hex).
#ifndef BLEMESH_REPLAY_FILE_H
#define BLEMESH_REPLAY_FILE_H

#include <string>

#include "network_pdu.h"

namespace blemesh {

// Writes the list (to a temporary file renamed over `path`); false when it
// cannot.
bool saveReplayList(const std::string &path, const NetworkId &network, const ReplayCache::Entries &entries);
// The list stored for `network`; false (and nothing read) when the file is
// missing, malformed or holds another network's list.
bool loadReplayList(const std::string &path, const NetworkId &network, ReplayCache::Entries &entries);

}  // namespace blemesh

#endif
