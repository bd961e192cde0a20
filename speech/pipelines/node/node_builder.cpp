/*
 * Takes a builder from configuration to a finished node and passes the builder's log and metric
 * outlets on to that node. Configure has to succeed once before Build, which runs the sanity
 * check, calls the derived BuildImpl and then hands over the emitters. The derived class supplies
 * the schema, the configuring and the building, while the order and the error texts are kept here.
 * The builder is itself a log and metric emitter, so handlers set on it serve its own messages and
 * are also given to the nodes it builds.
 */
#include "ravix/node/node_builder.h"

#include <exception>

#include "ravixconf/Validator.h"

namespace ravix {
namespace node {
namespace {

constexpr const char* kUnnamed = "(unnamed)";
constexpr const char* kUnnamedWithoutMetadata = "(unnamed without metadata)";

std::string MetricName(const std::shared_ptr<NodeMetaData>& metadata) {
  if (!metadata) return kUnnamedWithoutMetadata;
  return metadata->name.empty() ? std::string(kUnnamed) : metadata->name;
}

// A missing name is written into the caller's own metadata object, so others who share that object
// see it as well.
std::shared_ptr<NodeMetaData> NamedMetaData(std::shared_ptr<NodeMetaData> metadata) {
  if (!metadata) return std::make_shared<NodeMetaData>(kUnnamedWithoutMetadata);
  if (metadata->name.empty()) metadata->name = kUnnamed;
  return metadata;
}

}  // namespace

// MetricName has to read metadata before it is moved away. That holds because base classes are
// initialised before members, so the move into NamedMetaData comes last.
NodeBuilder::NodeBuilder(std::shared_ptr<NodeMetaData> metadata)
    : ExtensionLogEmitter(std::string(), "%F %T"),
      ExtensionMetricAuthority(MetricName(metadata)),
      metadata_(NamedMetaData(std::move(metadata))) {}

NodeBuilder::~NodeBuilder() = default;

// Passes by default; a derived builder overrides it to refuse a build by returning false or
// throwing.
bool NodeBuilder::PreBuildSanityCheck() { return true; }

void NodeBuilder::Configure(const config::ConfigData& config) {
  if (configured_) throw ConfigException(GetName(), "Node builder is already configured!");
  ConfigureImpl(config);
  // Set after ConfigureImpl returns, so a configuration that throws leaves the builder
  // unconfigured and Configure can be called again.
  configured_ = true;
}

std::unique_ptr<Node> NodeBuilder::Build() {
  const std::string prefix = "Node builder '" + GetName() + "'";
  if (!configured_) throw BuildException(prefix + " is not configured!");
  const std::string failed = prefix + " did not pass PreBuildSanityCheck.";
  const std::string solution =
      failed + " Solution: check implementation of PreBuildSanityCheck() of that NodeBuilder.";
  bool passed = false;
  // A throwing check is reported as a BuildException with the original nested inside, so callers
  // catch one type and can still unwrap the cause. The text of a standard exception is also copied
  // into the message.
  try {
    passed = PreBuildSanityCheck();
  } catch (const std::exception& e) {
    std::throw_with_nested(BuildException(failed + " What:" + e.what()));
  } catch (...) {
    std::throw_with_nested(BuildException(solution));
  }
  if (!passed) throw BuildException(solution);
  // BuildImpl must return a node, because the result is dereferenced on the next step.
  std::unique_ptr<Node> node = BuildImpl();
  HandOverEmitters(*node);
  return node;
}

// Handlers without a function are not passed on, so they do not replace what the node already has.
// The log threshold is copied regardless. A node without an emitter is still valid and costs an
// info message from the builder.
void NodeBuilder::HandOverEmitters(Node& node) {
  if (ExtensionLogEmitter* log = node.GetExtensionLogEmitter()) {
    if (LogsHandler().HasFunction()) log->SetLogEventHandler(LogsHandler());
    if (LogsWithMetadataHandler().HasFunction()) log->SetLogEventHandler(LogsWithMetadataHandler());
    log->SetLogLevelThreshold(GetLogLevelThreshold());
  } else {
    LogInfo("Node builder '" + GetName() +
            "' builds Nodes that do not implement ExtensionLogEmitter, and therefore cannot emit logs. Consider "
            "deriving the Node from node::StandardNode.");
  }
  if (ExtensionMetricEmitter* metrics = node.GetExtensionMetricEmitter()) {
    // The node joins the builder's metric registries before it receives the handlers that report
    // from them.
    metrics->ShareRegistriesOf(*this);
    if (MetricsJsonHandler().HasFunction()) metrics->SetMetricsJsonEventHandler(MetricsJsonHandler());
    if (MetricsReportHandler().HasFunction()) metrics->SetMetricsReportEventHandler(MetricsReportHandler());
  } else {
    LogInfo("Node builder '" + GetName() +
            "' builds Nodes that do not implement ExtensionMetricEmitter, and therefore cannot emit metrics. Consider "
            "deriving the Node from node::StandardNode.");
  }
}

void NodeBuilder::SetOutboundEventHandler(const EventHandler& handler, const std::string& name) {
  const std::string& port = name.empty() ? handler.GetName() : name;
  detail::FindOutboundPort(ports_, handler, port, "Node builder '" + GetName() + "'");
  SetBuilderOutboundEventHandler(handler, port);
}

// Reached after the port was found in ports_, so a builder that registers outbound ports has to
// override this.
void NodeBuilder::SetBuilderOutboundEventHandler(const EventHandler&, const std::string& name) {
  throw HandlerException("Trying to set EventHandler '" + name + "' for Node builder '" + GetName() +
                         "', but this builder has no outbound events.");
}

// The validator takes ownership of what it checks, so it gets a copy and the caller's
// configuration stays as it was. The result is the validator's output, not the input.
config::ConfigData NodeBuilder::Validated(const config::ConfigData& config) const {
  std::unique_ptr<config::ConfigData> checked =
      config::Validator().ValidateConfigData(std::make_unique<config::ConfigData>(config), GetSchema());
  return std::move(*checked);
}

// Accepts a root object whatever its type name is. The members are kept and the object is renamed,
// in a copy, to the schema's name before validation. Values that are not objects go to the
// validator unchanged, which then judges them.
config::ConfigData NodeBuilder::ValidatedAsRoot(const config::ConfigData& config) const {
  if (config.GetType() != config::ConfigData::kObject) return Validated(config);
  const config::ConfigObject& root = config.AsA<config::ConfigObject>();
  if (root.GetTypeName() == GetSchema().GetName()) return Validated(config);
  config::ConfigData renamed(config);
  renamed.MutableObject() = config::ConfigObject(GetSchema().GetName(), root.GetMembers());
  return Validated(renamed);
}

}  // namespace node
}  // namespace ravix
