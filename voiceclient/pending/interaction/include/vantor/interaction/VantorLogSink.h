/* Placeholder: the voice client's log sink. Each entry becomes one line of
 * the platform log under "VantorApp". */
#ifndef VANTOR_INTERACTION_VANTOR_LOG_SINK_H
#define VANTOR_INTERACTION_VANTOR_LOG_SINK_H

#include "clientsdk/Logger.h"

namespace corvane {
namespace vantorApp {

class VantorLogSink : public orlinClientSDK::qvxCommon::utils::logger::PlatformLogSink {
public:
    VantorLogSink() : PlatformLogSink("VantorApp") {}
};

}  // namespace vantorApp
}  // namespace corvane

#endif
