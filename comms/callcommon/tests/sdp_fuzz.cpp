// Any text as an SDP description through the parser, the queries and the
// editing primitives: no crash, no read past a line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "callcommon/Sdp.h"

// libFuzzer calls this once for each input. The data has no terminating zero, so size alone bounds
// what may be read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using commsPackage::callCore::Sdp;
    std::string text(reinterpret_cast<const char *>(data), size);
    Sdp sdp(text);
    // The null entry runs the same queries without naming a media type.
    const std::string *types[] = {nullptr, &Sdp::MEDIA_AUDIO, &Sdp::MEDIA_VIDEO, &Sdp::MEDIA_APPLICATION};
    for (const std::string *type : types) {
        sdp.getAllAttributeMatchesInSection(type, "rtpmap");
        sdp.findAttribute(type, "mid");
    }
    for (int position : sdp.getMediaDescriptionLocations()) {
        sdp.findLastAttribute(position + 1);
        sdp.findFirstAttribute(position);
    }
    sdp.getMediaDescriptions(false);
    sdp.isMediaPresent("video");
    sdp.getSessionName();
    std::string value = "1";
    // From here edits and queries work on one object in turn, so later calls meet what earlier
    // edits left: preferCodec, for example, runs after audio was marked deleted.
    sdp.setAttribute(&Sdp::MEDIA_AUDIO, "ptime", &value);
    sdp.addAttribute(nullptr, "ice-options", &value);
    sdp.addLastAttribute(1, "end-of-candidates");
    sdp.getMediaDirections();
    sdp.getActiveMediaTypes();
    sdp.changeMediaDirection("video", false);
    sdp.markMediaDeleted("audio");
    sdp.replaceRTPProfile("SAVPF", "SAVP");
    sdp.modifyApplicationMediaDescription();
    bool suspended = false;
    commsPackage::callCore::MediaStateChangeTrigger trigger = commsPackage::callCore::LOW_BANDWIDTH;
    sdp.getVideoSuspendedData(suspended, trigger);
    sdp.getIceCandidates();
    sdp.isTrickleIceEnabled();
    sdp.stripIceTrickle();
    sdp.setEndOfCandidates();
    sdp.getPseudoSdpForIceTrickling();
    sdp.getActiveDataChannels();
    sdp.setDataChannelMapParameters({{1, "chat", "json"}});
    sdp.preferCodec("opus", true);
    sdp.fixH264CBP();
    sdp.appendVideoConstraints(1280, 720, 30);
    sdp.setBitrate("opus", false, "maxaveragebitrate", 20);
    sdp.getSrtpKeying();
    // The edited text goes through the parser once more, so text the edits produced is tested as
    // input too.
    Sdp again(sdp.getSdpStr());
    return again.getSdpStr() == sdp.getSdpStr() ? 0 : 0;
}
