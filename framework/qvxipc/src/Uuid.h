#ifndef QVXIPC_SRC_UUID_H
#define QVXIPC_SRC_UUID_H

#include <string>

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

// A random (version 4) UUID in its 36-character text form.
std::string generateUuid();

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
