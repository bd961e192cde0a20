/*
 * Checks that a context, a word table and a graph with an FST are there, then wraps the context
 * and the FST in pointers that share their owners' lifetimes and builds the travelogue factory
 * from them.
 */
#include "ravix/decoder_factory/search_graph_travelogues.h"

#include <boost/make_shared.hpp>

#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/decoder/language_model.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix/util/located_error.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

boost::shared_ptr<const SearchGraphTravelogueFactory> makeSearchGraphTravelogues(
    const std::shared_ptr<RecognitionContext>& context, const boost::shared_ptr<const fst::SymbolTable>& words,
    int32_t subunitIndex, const boost::shared_ptr<const DynamicFstsForDecoders>& graph,
    const boost::shared_ptr<LanguageModel>& languageModel) {
  // Each missing input is refused with its own message, before anything is dereferenced.
  if (!context) RAVIX_THROW_AT("No Metrics Sink!");
  if (!words) RAVIX_THROW_AT("No (G-output) symbol table!");
  if (!graph || !graph->mFst) RAVIX_THROW_AT("No FST!");
  // The factory keeps the graph bundle, which owns the FST, and the
  // context alive as the decoder does.
  const boost::shared_ptr<const SearchGraphTravelogueFactory::DecodingFst> fst(graph->mFst.get(),
                                                                              [graph](const void*) {});
  // The deleter frees nothing; releasing the captured context is what ends this share of
  // ownership.
  const boost::shared_ptr<MetaStreamSink> sink(context.get(), [context](const void*) {});
  // The cast yields null for a null language model or one that is no TrivialTransitionDescriber,
  // and the factory is then built with a null describer.
  return boost::make_shared<const SearchGraphTravelogueFactory>(
      subunitIndex, fst, nullptr, boost::dynamic_pointer_cast<TrivialTransitionDescriber>(languageModel), sink,
      context->getMetadataRedactor(), words);
}

}  // namespace ravix
