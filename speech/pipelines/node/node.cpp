/*
 * Connects handlers to the named ports of a node and turns each failed connection into a message
 * that lists what would have worked. A caller's request goes through a lookup in a registry of
 * name to handler pointer. For outbound ports a comparison of payload types follows, and after
 * that the derived node's own setter runs. The registries hold plain pointers, so a registered
 * handler has to stay alive and in place for as long as its registry is used. The lookup functions
 * take a context string, which lets nodes and node builders share them and still report their own
 * names.
 */
#include "ravix/node/node.h"

namespace ravix {
namespace node {
namespace detail {
namespace {

// A null typeName lists each port; otherwise ports carrying another type are skipped. Ports a and
// b give 'a', 'b', and no match gives an empty string, which DatatypeSuggestion relies on.
std::string QuotedNames(const PortRegistry& registry, const char* typeName) {
  std::string text;
  for (const auto& entry : registry) {
    if (typeName != nullptr && !stdutil::SameCarriedType(*entry.second, typeName)) continue;
    if (!text.empty()) text += ", ";
    text += "'" + entry.first + "'";
  }
  return text;
}

void CheckPortName(const std::string& operation, const std::string& name) {
  if (name.empty()) {
    throw HandlerException("Trying to " + operation +
                           ", but EventHandler name you are trying to query must not be empty!");
  }
}

// The words in supported and direction fit one sentence to both uses: "supported" with "output",
// or "advertised" with "input". An empty registry gets its own sentence in place of an empty list.
std::string MissingPortText(const std::string& operation, const std::string& name, const std::string& context,
                            const PortRegistry& registry, const char* supported, const char* direction) {
  std::string text = "Trying to " + operation + ", but EventHandler '" + name + "' is not " + supported + " by the '" +
                     context + "'. ";
  if (registry.empty()) return text + "There are no " + supported + " " + direction + " ports at all.";
  return text + "Available " + direction + " ports are: " + QuotedNames(registry, nullptr);
}

// Which outbound ports would take the candidate's payload type.
std::string DatatypeSuggestion(const PortRegistry& registry, const EventHandler& candidate) {
  // With no ports the message has already ended in a full stop, so adding a clause would garble
  // it.
  if (registry.empty()) return std::string();
  const std::string matching = QuotedNames(registry, candidate.TypeNameCStr());
  if (matching.empty()) {
    // Both results start with punctuation because they are appended straight after a list of ports
    // or a quoted type name.
    return ", however none accept the datatype '" + stdutil::DemangledTypeName(candidate.TypeNameCStr()) + "'";
  }
  return ". Those with a matching datatype are: " + matching;
}

}  // namespace

// Checks run from cheap to specific: empty name, unknown name, wrong payload type. A port that is
// returned therefore carries the candidate's type, and the caller can go on to convert the
// handler.
EventHandler& FindOutboundPort(const PortRegistry& registry, const EventHandler& candidate, const std::string& name,
                               const std::string& context) {
  static const std::string operation = "SetOutboundEventHandler";
  CheckPortName(operation, name);
  const auto found = registry.find(name);
  if (found == registry.end()) {
    throw HandlerException(MissingPortText(operation, name, context, registry, "supported", "output") +
                           DatatypeSuggestion(registry, candidate));
  }
  EventHandler& port = *found->second;
  // The name exists but carries another type, so the error shows both types and suggests ports
  // that would fit.
  if (!stdutil::SameCarriedType(port, candidate.TypeNameCStr())) {
    throw HandlerException("EventHandler type mismatch detected while trying to set EventHandler '" + name + "' for " +
                           context + ": EventHandler '" + name + "' has the type '" +
                           stdutil::DemangledTypeName(port.TypeNameCStr()) +
                           "', but the type of EventHandler provided was '" +
                           stdutil::DemangledTypeName(candidate.TypeNameCStr()) + "'" +
                           DatatypeSuggestion(registry, candidate));
  }
  return port;
}

// Unlike the outbound lookup, this one compares no types, since the caller brings no handler to
// compare with.
EventHandler& FindInboundPort(const PortRegistry& registry, const std::string& name, const std::string& context) {
  static const std::string operation = "GetInboundEventHandler";
  CheckPortName(operation, name);
  const auto found = registry.find(name);
  if (found == registry.end()) {
    throw HandlerException(MissingPortText(operation, name, context, registry, "advertised", "input"));
  }
  return *found->second;
}

// The address is stored, not a copy, under the name the handler has at this moment.
void RegisterPort(PortRegistry& registry, EventHandler& handler) { registry.emplace(handler.GetName(), &handler); }

// Both type arguments are raw names as the compiler gives them; they are made readable here, on
// the error path.
void ThrowPortConversion(const std::string& name, const std::string& nodeName, const char* portType,
                         const char* candidateType) {
  throw HandlerException("Trying to set Outbound EventHandler '" + name + "' for Node '" + nodeName +
                         "', but couldn't convert it to TypedEventHandler: node's event handler type is [" +
                         stdutil::DemangledTypeName(portType) + "], but candidate to set has type [" +
                         stdutil::DemangledTypeName(candidateType) + "]");
}

void ThrowPortFunctionUnset(const std::string& name, const std::string& nodeName, const std::string& candidateName) {
  throw HandlerException("Trying to set Outbound EventHandler '" + name + "' for Node '" + nodeName +
                         "', but func_ of EventHandler '" + candidateName + "' must not be nullptr!");
}

}  // namespace detail

// Null metadata is replaced by a placeholder, so metadata_ is set after construction whatever the
// caller passed.
Node::Node(std::shared_ptr<NodeMetaData> metadata)
    : metadata_(metadata ? std::move(metadata) : std::make_shared<NodeMetaData>("__uninitialized__")) {}

Node::~Node() = default;

// Null means that the node has no such emitter. NodeBuilder::HandOverEmitters tests for it and
// logs a hint, so a node that emits has to override these two.
ExtensionLogEmitter* Node::GetExtensionLogEmitter() { return nullptr; }
ExtensionMetricEmitter* Node::GetExtensionMetricEmitter() { return nullptr; }

void Node::SetOutboundEventHandler(const EventHandler& handler, const std::string& name) {
  // An empty name selects the port named like the handler itself. If that is empty too, the lookup
  // throws.
  const std::string& port = name.empty() ? handler.GetName() : name;
  // Called for its checks alone, so the result is dropped. It throws before the derived setter can
  // see an unknown port or a wrong type.
  detail::FindOutboundPort(outbound_, handler, port, "Node '" + GetName() + "'");
  SetOutboundEventHandlerImpl(handler, port);
}

EventHandler& Node::GetInboundEventHandler(const std::string& name) {
  return detail::FindInboundPort(inbound_, name, "Node '" + GetName() + "'");
}

}  // namespace node
}  // namespace ravix
