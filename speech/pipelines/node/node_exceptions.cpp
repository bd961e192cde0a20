/*
 * Defines the constructors and destructors of the node exceptions.
 */
#include "ravix/node/node_exceptions.h"

namespace ravix {
namespace node {

NodeException::NodeException(const std::string& message) : std::runtime_error(message) {}
NodeException::~NodeException() = default;
BuildException::~BuildException() = default;
ComputeException::~ComputeException() = default;
HandlerException::~HandlerException() = default;
InputException::~InputException() = default;

// Puts the node's name before the message: node F with message "bad rate" reads "Error occurred
// while configuring node 'F': bad rate".
ConfigException::ConfigException(const std::string& nodeName, const std::string& message)
    : NodeException("Error occurred while configuring node '" + nodeName + "': " + message) {}
ConfigException::~ConfigException() = default;

}  // namespace node
}  // namespace ravix
