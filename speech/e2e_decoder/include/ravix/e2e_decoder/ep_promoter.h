// The end-point arbitrator's settings for one transducer decoder, from the
// promoter configuration: every tensor the configured downstream inputs
// need must be named there, or the arbitrator is switched off (with an
// ERROR line), never the decoder refused.
#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

#include "ravix/config/ep_promoter_config.h"
#include "ravix/e2e_decoder/rnnt_decoder_parts.h"
#include "ravix_export.h"

namespace ravix {
namespace e2e_decoder {

// The tensor named `name` among `components`; false (logged) when there is
// none.
RAVIX_API bool findTensorName(const std::map<std::string, std::string>& components, const std::string& name,
                              std::string& tensor);

// std::runtime_error (the engine assertion) without a configuration or a
// network; the context is made by `makeContext` under "EpPromoter".
RAVIX_API boost::shared_ptr<EpPromoterSettings> makeEpPromoterSettings(
    const boost::shared_ptr<const EpPromoterConfig>& epPromoterConfig,
    const boost::shared_ptr<inference::Network>& epPromoterDnn, boost::shared_ptr<VadCollector> vadCollector,
    const RnntDecoderMakers& makers);

}  // namespace e2e_decoder
}  // namespace ravix
