// Nodes: processing units with one typed data input, one typed data output
// and named, typed event ports. The owner pushes packets through
// ProcessStreamData and wires ports; the framework connects nothing itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "ravix/node/emitters.h"
#include "ravix/node/event_handler.h"
#include "ravix/node/node_exceptions.h"
#include "ravix/node/packet.h"
#include "ravix_export.h"

namespace ravix {
namespace node {

// Shared between a builder and the nodes it builds.
struct RAVIX_API NodeMetaData {
  NodeMetaData() = default;
  explicit NodeMetaData(std::string nodeName) : name(std::move(nodeName)) {}

  std::string name;
  std::unordered_map<std::string, std::string> attributes;
};

// Passed with every packet. In both ending modes a null packet is allowed
// and nodes that buffer data across packets finish with it.
enum class ProcessingMode : int32_t {
  kNormal = 0,
  kEndOfStream = 1,
  kEndOfUtterance = 2,
};

// The port lookups' diagnostics, shared by nodes and builders. `context` is
// "Node '<name>'" (or the builder's equivalent).
using PortRegistry = std::unordered_map<std::string, EventHandler*>;
namespace detail {
RAVIX_API EventHandler& FindOutboundPort(const PortRegistry& registry, const EventHandler& candidate,
                                         const std::string& name, const std::string& context);
RAVIX_API EventHandler& FindInboundPort(const PortRegistry& registry, const std::string& name,
                                        const std::string& context);
RAVIX_API void RegisterPort(PortRegistry& registry, EventHandler& handler);
[[noreturn]] RAVIX_API void ThrowPortConversion(const std::string& name, const std::string& nodeName,
                                                const char* portType, const char* candidateType);
[[noreturn]] RAVIX_API void ThrowPortFunctionUnset(const std::string& name, const std::string& nodeName,
                                                   const std::string& candidateName);
}  // namespace detail

// One try of the chain that installs an outbound callback: false when the
// port has another name; otherwise the candidate must carry the port's
// type and have a callback, which the port takes (keeping its name and flags).
template <typename T>
bool TrySetOutboundPort(TypedEventHandler<T>& port, const EventHandler& candidate, const std::string& name,
                        const std::string& nodeName) {
  if (name != port.GetName()) return false;
  if (!stdutil::SameCarriedType(candidate, port.TypeNameCStr())) {
    detail::ThrowPortConversion(name, nodeName, port.TypeNameCStr(), candidate.TypeNameCStr());
  }
  const auto& typed = static_cast<const TypedEventHandler<T>&>(candidate);
  if (!typed.HasFunction()) detail::ThrowPortFunctionUnset(name, nodeName, typed.GetName());
  port.SetFunction(typed.GetFunction());
  return true;
}

class RAVIX_API Node {
 public:
  // A null metadata becomes one named "__uninitialized__".
  explicit Node(std::shared_ptr<NodeMetaData> metadata);
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  virtual ExtensionLogEmitter* GetExtensionLogEmitter();
  virtual ExtensionMetricEmitter* GetExtensionMetricEmitter();
  virtual std::string GetInputType() const = 0;
  virtual std::string GetOutputType() const = 0;
  virtual std::unique_ptr<Packet> ProcessStreamData(std::unique_ptr<Packet> packet, ProcessingMode mode) = 0;
  virtual std::unique_ptr<EventHandler> MakeInputEventHandler(std::function<void(std::unique_ptr<Packet>)> callback,
                                                              const std::string& name) = 0;
  // Back to the initial processing state.
  virtual void Reset() = 0;

  // Installs the handler's callback into the outbound port `name` (the
  // handler's own name when empty), after checking name and type.
  void SetOutboundEventHandler(const EventHandler& handler, const std::string& name = std::string());
  EventHandler& GetInboundEventHandler(const std::string& name);

  const std::shared_ptr<NodeMetaData>& GetMetaData() const { return metadata_; }
  const std::string& GetName() const { return metadata_->name; }
  const PortRegistry& InboundPorts() const { return inbound_; }
  const PortRegistry& OutboundPorts() const { return outbound_; }

 protected:
  virtual void SetOutboundEventHandlerImpl(const EventHandler& handler, const std::string& name) = 0;
  // An earlier port of the same name stays.
  void RegisterInboundEventHandler(EventHandler& handler) { detail::RegisterPort(inbound_, handler); }
  void RegisterOutboundEventHandler(EventHandler& handler) { detail::RegisterPort(outbound_, handler); }

 private:
  std::shared_ptr<NodeMetaData> metadata_;
  PortRegistry inbound_;
  PortRegistry outbound_;
};

template <typename In, typename Out>
class RAVIX_API TypedNode : public Node {
 public:
  using InPacket = TypedPacket<In>;
  using OutPacket = TypedPacket<Out>;

  explicit TypedNode(std::shared_ptr<NodeMetaData> metadata)
      : Node(std::move(metadata)), inputType_(typeid(In).name()), outputType_(typeid(Out).name()) {}

  std::string GetInputType() const override { return inputType_; }
  std::string GetOutputType() const override { return outputType_; }
  std::unique_ptr<Packet> ProcessStreamData(std::unique_ptr<Packet> packet, ProcessingMode mode) override {
    return ProcessStreamData(PacketToTypedPacket<In>(std::move(packet)), mode);
  }
  virtual typename OutPacket::UPtr ProcessStreamData(typename InPacket::UPtr packet, ProcessingMode mode) = 0;

 private:
  std::string inputType_;
  std::string outputType_;
};

// A node with the log and metric emitters and their three outbound ports
// "_Logs", "_MetricsJson" and "_MetricsReport".
template <typename In, typename Out>
class RAVIX_API StandardNode : public TypedNode<In, Out>, public ExtensionLogEmitter, public ExtensionMetricEmitter {
 public:
  explicit StandardNode(std::shared_ptr<NodeMetaData> metadata)
      : TypedNode<In, Out>(std::move(metadata)),
        ExtensionLogEmitter(this->GetName(), "%F %T"),
        ExtensionMetricEmitter(this->GetName()) {
    this->RegisterOutboundEventHandler(LogsHandler());
    this->RegisterOutboundEventHandler(MetricsJsonHandler());
    this->RegisterOutboundEventHandler(MetricsReportHandler());
  }

  ExtensionLogEmitter* GetExtensionLogEmitter() override { return this; }
  ExtensionMetricEmitter* GetExtensionMetricEmitter() override { return this; }

  std::unique_ptr<EventHandler> MakeInputEventHandler(std::function<void(std::unique_ptr<Packet>)> callback,
                                                      const std::string& name) override {
    if (!callback) return std::make_unique<TypedEventHandler<In>>(name);
    return std::make_unique<TypedEventHandler<In>>(
        name, [callback = std::move(callback)](typename TypedPacket<In>::UPtr packet) {
          callback(std::unique_ptr<Packet>(std::move(packet)));
        });
  }

 protected:
  // The concrete node installs into its own ports, in its own order, and
  // refuses a name it does not have.
  virtual void SetNodeOutboundEventHandler(const EventHandler& handler, const std::string& name) = 0;

  void SetOutboundEventHandlerImpl(const EventHandler& handler, const std::string& name) override {
    const std::string& nodeName = this->GetName();
    if (TrySetOutboundPort<std::string>(LogsHandler(), handler, name, nodeName)) return;
    if (TrySetOutboundPort<MetricReportData>(MetricsReportHandler(), handler, name, nodeName)) return;
    if (TrySetOutboundPort<std::string>(MetricsJsonHandler(), handler, name, nodeName)) return;
    SetNodeOutboundEventHandler(handler, name);
  }
};

}  // namespace node
}  // namespace ravix
