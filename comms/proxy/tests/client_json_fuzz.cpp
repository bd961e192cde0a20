// Any text as an event, state or context document received from talkd.
#include <cstddef>
#include <cstdint>
#include <string>

#include "talkproxy/MultiProcessClientJsonHelper.h"

// Gives the same input to all three parsers, each with a fresh output object. Results are ignored,
// since rejecting a document is a normal outcome; only a crash or a sanitizer report counts as a
// failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using commsPackage::talkClientProxy::MultiProcessClientJsonHelper;
    // Built with an explicit length, because the input has no terminator and may contain NUL
    // bytes.
    std::string text(reinterpret_cast<const char *>(data), size);
    MultiProcessClientJsonHelper::SipUserAgentEvent event;
    MultiProcessClientJsonHelper::deserializeSipUserAgentEvent(text, event);
    MultiProcessClientJsonHelper::SipUserAgentStateParams state;
    MultiProcessClientJsonHelper::deserializeSipUserAgentStateParams(text, state);
    MultiProcessClientJsonHelper::SipUserAgentContextParams context;
    MultiProcessClientJsonHelper::deserializeSipUserAgentStateContextParams(text, context);
    return 0;
}
