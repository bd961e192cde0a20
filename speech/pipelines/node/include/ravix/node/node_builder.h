// Node builders: configured once from a configuration value checked against
// the node kind's schema, then build any number of independent nodes that
// share the builder's metadata and receive its emitters' callbacks.
#pragma once

#include <memory>
#include <string>

#include "ravix/node/emitters.h"
#include "ravix/node/node.h"
#include "ravix_export.h"
#include "ravixconf/ConfigData.h"
#include "ravixconf/ConfigSchema.h"

namespace ravix {
namespace node {

class RAVIX_API NodeBuilder : public ExtensionLogEmitter, public ExtensionMetricAuthority {
 public:
  // Metadata without a name is named "(unnamed)"; no metadata gives new
  // metadata named "(unnamed without metadata)".
  explicit NodeBuilder(std::shared_ptr<NodeMetaData> metadata);
  ~NodeBuilder() override;
  NodeBuilder(const NodeBuilder&) = delete;
  NodeBuilder& operator=(const NodeBuilder&) = delete;

  virtual const config::ConfigSchema& GetSchema() const = 0;
  virtual bool PreBuildSanityCheck();

  // Once; a failed ConfigureImpl leaves the builder unconfigured.
  void Configure(const config::ConfigData& config);
  // After Configure, any number of times.
  std::unique_ptr<Node> Build();
  bool IsConfigured() const { return configured_; }

  // The builder's own outbound ports (a builder may announce what it
  // configured), with the nodes' name and type checks.
  void SetOutboundEventHandler(const EventHandler& handler, const std::string& name = std::string());

  const std::shared_ptr<NodeMetaData>& GetMetaData() const { return metadata_; }
  const std::string& GetName() const { return metadata_->name; }

 protected:
  virtual void ConfigureImpl(const config::ConfigData& config) = 0;
  virtual std::unique_ptr<Node> BuildImpl() = 0;
  // Installs into one of the ports registered below; the default has none.
  virtual void SetBuilderOutboundEventHandler(const EventHandler& handler, const std::string& name);
  void RegisterOutboundEventHandler(EventHandler& handler) { detail::RegisterPort(ports_, handler); }

  // The configuration checked against GetSchema(): overrides, coercions and
  // defaults applied, refusals raised by the configuration library.
  config::ConfigData Validated(const config::ConfigData& config) const;
  // The same with the root checked as the schema's root object type,
  // whatever type name the caller gave it.
  config::ConfigData ValidatedAsRoot(const config::ConfigData& config) const;

 private:
  void HandOverEmitters(Node& node);

  std::shared_ptr<NodeMetaData> metadata_;
  PortRegistry ports_;
  bool configured_ = false;
};

}  // namespace node
}  // namespace ravix
