// The node graph's exceptions: every framework error is a NodeException;
// foreign exceptions from callbacks are rethrown nested inside one.
#pragma once

#include <stdexcept>
#include <string>

#include "ravix_export.h"

namespace ravix {
namespace node {

class RAVIX_API NodeException : public std::runtime_error {
 public:
  explicit NodeException(const std::string& message);
  ~NodeException() override;
};

#define RAVIX_NODE_EXCEPTION(Name)                                          \
  class RAVIX_API Name : public NodeException {                             \
   public:                                                                  \
    explicit Name(const std::string& message) : NodeException(message) {}  \
    ~Name() override;                                                       \
  };
RAVIX_NODE_EXCEPTION(BuildException)
RAVIX_NODE_EXCEPTION(ComputeException)
RAVIX_NODE_EXCEPTION(HandlerException)
RAVIX_NODE_EXCEPTION(InputException)
#undef RAVIX_NODE_EXCEPTION

// "Error occurred while configuring node '<node>': <message>"
class RAVIX_API ConfigException : public NodeException {
 public:
  ConfigException(const std::string& nodeName, const std::string& message);
  ~ConfigException() override;
};

}  // namespace node
}  // namespace ravix
