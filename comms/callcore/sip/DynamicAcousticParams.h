// Per-call voice-processing switches: collected from the INVITE's headers
// and sent to the audio service as one integer command each.
#ifndef CALLCORE_SIP_DYNAMIC_ACOUSTIC_PARAMS_H
#define CALLCORE_SIP_DYNAMIC_ACOUSTIC_PARAMS_H

#include <cstdint>
#include <string>
#include <vector>

#include "callcore/CallCoreTypes.h"

namespace commsPackage {
namespace callCore {

// Appends the switch of a voice-processing header (its name exact, case
// included; enabled only by the value "true"); false for any other header.
bool collectDynamicAcousticParam(const std::string &name, const std::string &value,
                                 std::vector<DynamicAcousticParam> &params);
// The command: the type in the top byte, the bypass flag in the next.
int32_t dynamicAcousticCommand(const DynamicAcousticParam &param);
// "<type>_BYPASS_<0|1>".
std::string dynamicAcousticCommandName(const DynamicAcousticParam &param);
// One IPC handle for all switches, one property write each, each outcome
// counted; failures are logged, never reported.
void sendDynamicAcousticParams(const std::vector<DynamicAcousticParam> &params);

}  // namespace callCore
}  // namespace commsPackage

#endif
