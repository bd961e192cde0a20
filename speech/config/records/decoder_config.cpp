#include "ravix/config/decoder_config.h"

#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr const char kDecoderConfigSource[] = "config/decoder_config";
constexpr int kListCheckLine = 533;
constexpr int kModelIdsCheckLine = 534;
constexpr int kNamespacedIdsCheckLine = 536;

// An absent list equals only another absent list.
bool sameLists(const boost::shared_ptr<const LmSubfstConfigList>& a,
               const boost::shared_ptr<const LmSubfstConfigList>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

ModelConfigVisitor::~ModelConfigVisitor() = default;
SupplementalFstConfig::~SupplementalFstConfig() = default;
ModelConfigNode::~ModelConfigNode() = default;
DecoderConfigNode::~DecoderConfigNode() = default;

bool SingleDecoderConfig::generatesLattice() const {
  return decoderType == "kaldi-lattice" || decoderType == "big-lm" || decoderType == "rnnt" || decoderType == "tarvek";
}

const std::string& lmSubfstProtocolName(int32_t protocol) {
  static const std::string names[] = {"unspecified",
                                      "static",
                                      "static-interpolated",
                                      "static-unlabeled",
                                      "supplemental",
                                      "supplemental-unlabeled",
                                      "supplemental-fetched",
                                      "supplemental-fetched-unlabeled",
                                      "supplemental-namespace-merge",
                                      "input-context",
                                      "input-context-unlabeled"};
  static const std::string unknown = "unknown";
  if (protocol < 0 || protocol >= static_cast<int32_t>(sizeof names / sizeof names[0])) return unknown;
  return names[protocol];
}

boost::shared_ptr<const SupplementalFstConfig> ModelConfigNode::supplementalFstConfig() const { return {}; }

boost::shared_ptr<const SupplementalFstConfig> InternalModelConfigNode::supplementalFstConfig() const {
  std::vector<boost::shared_ptr<const SupplementalFstConfig>> configs;
  for (const auto& child : children) {
    if (!child) continue;
    auto config = child->supplementalFstConfig();
    if (config) configs.push_back(std::move(config));
  }
  if (configs.empty()) return {};
  const auto& c = configs.front();
  for (size_t i = 1; i < configs.size(); ++i) {
    if (!sameLists(c->lm_subfsts_config, configs[i]->lm_subfsts_config)) {
      throwRuntimeErrorAt("assertion \"*(c->lm_subfsts_config) == *(configs[i]->lm_subfsts_config)\" failed",
                          kDecoderConfigSource, kListCheckLine);
    }
    if (c->supplemental_model_ids != configs[i]->supplemental_model_ids) {
      throwRuntimeErrorAt("assertion \"c->supplemental_model_ids == configs[i]->supplemental_model_ids\" failed",
                          kDecoderConfigSource, kModelIdsCheckLine);
    }
    if (c->namespaced_supplemental_model_ids != configs[i]->namespaced_supplemental_model_ids) {
      throwRuntimeErrorAt(
          "assertion \"c->namespaced_supplemental_model_ids == configs[i]->namespaced_supplemental_model_ids\" failed",
          kDecoderConfigSource, kNamespacedIdsCheckLine);
    }
  }
  return c;
}

#define RAVIX_MODEL_NODE(Class, typeName)                                            \
  void Class::accept(ModelConfigVisitor& visitor) const { visitor.visit(*this); } \
  const std::string& Class::modelType() const {                                     \
    static const std::string name = typeName;                                       \
    return name;                                                                    \
  }

RAVIX_MODEL_NODE(StandardFstConfig, "standard-fst")
RAVIX_MODEL_NODE(ComposeFstConfig, "compose-fst")
RAVIX_MODEL_NODE(UnionFstConfig, "union-fst")
RAVIX_MODEL_NODE(EnrollmentFstConfig, "enrollment-fst")
RAVIX_MODEL_NODE(ConcatFstConfig, "concat-fst")
RAVIX_MODEL_NODE(e2e_decoder::RnntModelConfig, "rnnt")

#undef RAVIX_MODEL_NODE

}  // namespace ravix
