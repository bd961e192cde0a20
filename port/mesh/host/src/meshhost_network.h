// The manager's network manager and controller functions as host commands,
// their callbacks printing one line per answer.
#ifndef MESHHOST_NETWORK_H
#define MESHHOST_NETWORK_H

#include <sstream>
#include <string>

// Looks the functions up in the loaded library and hands the manager the
// host's network-initialised callback ("svc-init-nw STATUS").
void loadNetworkFunctions(void *library);
// True when `verb` is a network command (then handled, with its answer line).
bool runNetworkCommand(const std::string &verb, std::istringstream &arguments);

#endif
