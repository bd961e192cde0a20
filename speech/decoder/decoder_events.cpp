#include "ravix/decoder/decoding_graph_statistics.h"
#include "ravix/decoder/endpoint_features.h"

namespace ravix {

DecodingGraphStatistics::~DecodingGraphStatistics() = default;
EndpointFeaturesEvent::~EndpointFeaturesEvent() = default;

}  // namespace ravix
