// The manager's firmware update client functions as host commands.
#ifndef MESHHOST_DFU_H
#define MESHHOST_DFU_H

#include <sstream>
#include <string>

void loadDfuFunctions(void *library);
// True when `verb` is a firmware update command (then handled).
bool runDfuCommand(const std::string &verb, std::istringstream &arguments);

#endif
