// The travelogue factory a graph-search decoder of one recognition gets
// when travelogues are on: over the recognition's decoding graph, its word
// symbols and the decoder's language model.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "ravix/decoder/travelogue.h"
#include "ravix_export.h"

namespace ravix {

class DynamicFstsForDecoders;
class LanguageModel;
class RecognitionContext;

// std::runtime_error "No Metrics Sink!" without a context, "No (G-output)
// symbol table!" without word symbols and "No FST!" without a graph. The
// language model (may be empty) describes the rescorer's part of a step
// when it can.
RAVIX_API boost::shared_ptr<const SearchGraphTravelogueFactory> makeSearchGraphTravelogues(
    const std::shared_ptr<RecognitionContext>& context, const boost::shared_ptr<const fst::SymbolTable>& words,
    int32_t subunitIndex, const boost::shared_ptr<const DynamicFstsForDecoders>& graph,
    const boost::shared_ptr<LanguageModel>& languageModel);

}  // namespace ravix
