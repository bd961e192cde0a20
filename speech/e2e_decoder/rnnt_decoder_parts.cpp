/*
 * Supplies the default factories from which a transducer decoder is assembled. Building the set
 * does not fail, but four of its factories throw std::runtime_error when called, so they must be
 * replaced before use. Only the inference context factory does work, mapping a network's recurrent
 * components under the given name.
 */
#include "ravix/e2e_decoder/rnnt_decoder_parts.h"

#include <stdexcept>

#include "ravix/inference/inference.h"

namespace ravix {
namespace e2e_decoder {
namespace {

// The promoter network has no recurrent state of its own to map.
constexpr uint32_t kVariadicDimension = 1;
constexpr bool kInitialiseStates = true;
constexpr bool kRecurrentContext = false;

// Marked [[noreturn]] so that the factories below can have non-void results and still need no
// return statement.
[[noreturn]] void missing(const std::string& part) {
  throw std::runtime_error("The transducer " + part + " is not available in this build");
}

}  // namespace

SearchCore::~SearchCore() = default;

RnntDecoderMakers RnntDecoderMakers::defaults() {
  RnntDecoderMakers makers;
  makers.searchCore = [](const SearchCoreInputs&) -> boost::shared_ptr<SearchCore> { missing("search core"); };
  makers.decoder = [](RnntDecoderInputs) -> DecoderProcessor { missing("decoder processor"); };
  makers.latticeConstructor = [](const LatticeConstructorInputs&) -> boost::shared_ptr<ProcessorBase> {
    missing("lattice constructor");
  };
  makers.joiner = [](const DecoderProcessor&, const boost::shared_ptr<ProcessorBase>&)
      -> boost::shared_ptr<DecoderInterface> { missing("decoder and lattice constructor"); };
  makers.inferenceContext = [](const inference::Network& network, const std::string& name) {
    return inference::mapRecurrentComponents(network, name, kRecurrentContext, {}, {}, kVariadicDimension,
                                             kInitialiseStates);
  };
  return makers;
}

}  // namespace e2e_decoder
}  // namespace ravix
