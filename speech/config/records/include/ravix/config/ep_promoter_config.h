// The end-point promoter's configuration: the small network that decides
// whether an end point is promoted, the tensors it is fed and the
// transducer outputs ("downstream model" inputs) the decoder must keep for
// it. Immutable once read; shared by pointer.
#pragma once

#include <limits>
#include <map>
#include <string>

namespace ravix {

// The seven transducer outputs a downstream model may take, in the order
// of "downstream_model_config".
struct DownstreamModelSwitches {
  bool useOneBestSubwords = false;     // "use_one_best_subwords"
  bool useFrameIds = false;            // "use_frame_ids"
  bool useDecoderOutputs = false;      // "use_decoder_outputs"
  bool useEncoderOutputs = false;      // "use_encoder_outputs"
  bool useFinalWordPosterior = false;  // "use_final_word_posterior"
  bool includeStartWord = false;       // "include_start_word"
  bool reverseDecoderOutputs = false;  // "reverse_decoder_outputs"

  bool operator==(const DownstreamModelSwitches& other) const {
    return useOneBestSubwords == other.useOneBestSubwords && useFrameIds == other.useFrameIds &&
           useDecoderOutputs == other.useDecoderOutputs && useEncoderOutputs == other.useEncoderOutputs &&
           useFinalWordPosterior == other.useFinalWordPosterior && includeStartWord == other.includeStartWord &&
           reverseDecoderOutputs == other.reverseDecoderOutputs;
  }
};

class EpPromoterConfig {
 public:
  // The network file ("model_filepath").
  std::string networkPath;
  // Role name to tensor name ("input_components", "output_components").
  std::map<std::string, std::string> inputComponents;
  std::map<std::string, std::string> outputComponents;
  DownstreamModelSwitches downstream;
  float lowerThreshold = -std::numeric_limits<float>::infinity();
  float upperThreshold = 0.0f;
  // The inputs fed with speech posteriors and end-point results; empty
  // when not used.
  std::string speechPosteriorInputLayer;
  std::string endpointResultInputLayer;
  bool singleThreshold = false;
};

}  // namespace ravix
