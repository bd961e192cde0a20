/*
 * Holds only the out-of-line, defaulted destructor of the statistics class.
 */
#include "ravix/decoder/decoding_graph_statistics.h"

namespace ravix {

DecodingGraphStatistics::~DecodingGraphStatistics() = default;

}  // namespace ravix
