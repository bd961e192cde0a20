// The manager's client functions as host commands: provisioner and
// model-message clients whose callbacks print one line per answer.
#ifndef MESHHOST_CLIENTS_H
#define MESHHOST_CLIENTS_H

#include <sstream>
#include <string>

// Looks the client functions up in the loaded library (absent ones leave
// their commands answering "error VERB").
void loadClientFunctions(void *library);
// True when `verb` is a client command (then handled, with its answer line).
bool runClientCommand(const std::string &verb, std::istringstream &arguments);

#endif
