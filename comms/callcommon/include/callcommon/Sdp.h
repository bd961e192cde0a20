// One SDP description as an ordered list of lines: parsed from text,
// queried and edited line by line, rendered back with CRLF ends.
#ifndef CALLCOMMON_SDP_H
#define CALLCOMMON_SDP_H

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "callcommon_export.h"
#include "talkutil/Platform.h"
#include "talkutil/SharedPtr.h"

namespace commsPackage {
namespace callCore {

// Why the video state of a call changed; also its name on the wire.
enum MediaStateChangeTrigger : int {
    LOW_BANDWIDTH = 0,
    THERMAL_EVENT = 1,
    CAMERA_ERROR = 2,
    REMOTE_USER_REQUEST = 3,
    USER_REQUEST = 4,
    PERMISSION_CHANGE = 5,
};

struct VideoConstraints {
    int width;
    int height;
    int frameRate;
};

struct ScreenParameters {
    int width;
    int height;
    std::string shape;
};

struct DataChannelProperties {
    int id;
    std::string label;
    std::string subprotocol;
};

using ChannelControlParams = std::vector<std::pair<std::string, std::string>>;

CALLCOMMON_EXPORT const std::map<std::string, MediaStateChangeTrigger> &mediaStateChangeTriggerByName();
CALLCOMMON_EXPORT const std::map<MediaStateChangeTrigger, std::string> &mediaStateChangeTriggerNames();

class CALLCOMMON_EXPORT Sdp : public RefCountedThreadSafe<Sdp> {
public:
    static const std::string MEDIA_AUDIO;
    static const std::string MEDIA_VIDEO;
    static const std::string MEDIA_APPLICATION;

    class CALLCOMMON_EXPORT IceCandidate : public RefCountedThreadSafe<IceCandidate> {
    public:
        IceCandidate(std::string mid, int mediaIndex, std::string candidate)
            : mid(std::move(mid)), mediaIndex(mediaIndex), candidate(std::move(candidate)) {}
        std::string mid;
        int mediaIndex;
        std::string candidate;
    };

    // Every run of characters other than CR and LF is one line.
    explicit Sdp(const std::string &text);
    ~Sdp() override;

    std::string getSdpStr() const;

    // Position of the first media line of the type (0 for null), or -1.
    int findMediaSection(const std::string *mediaType) const;
    // Position of media line number n (from 0), or -1.
    int findMediaSection(int n) const;
    int findFirstAttribute(const std::string *mediaType) const;
    int findFirstAttribute(int start) const;
    int findLastAttribute(int start) const;
    // Attribute names compare without regard to case.
    int findAttribute(int start, const std::string &name) const;
    int findAttribute(const std::string *mediaType, const std::string &name) const;
    std::vector<std::string> getAllAttributeMatchesInSection(const std::string *mediaType,
                                                             const std::string &name) const;
    bool isAttributePresent(const std::string &name) const;
    bool addAttribute(const std::string *mediaType, const std::string &name, const std::string *value);
    bool addLastAttribute(int start, const std::string &name);
    bool addLastAttribute(int start, const std::string &name, const std::string *value);
    void setAttribute(const std::string *mediaType, const std::string &name, const std::string *value);
    void setAttribute(int start, const std::string &name, const std::string *value);
    std::vector<std::string> getMediaDescriptions(bool includeRejected) const;
    std::vector<int> getMediaDescriptionLocations() const;
    bool isMediaPresent(const std::string &mediaType) const;
    bool isMediaPresent(const std::string &mediaType, bool includeRejected) const;
    std::string getSessionName() const;
    // "DTLS" (dropping every a=crypto line) when a=setup is present, else
    // "SDES".
    std::string getSrtpKeying();

    // Media directions and the device's own media attributes.
    std::map<std::string, std::string> getMediaDirections() const;
    // The media types the local side sends.
    std::set<std::string> getActiveMediaTypes() const;
    std::string getMediaDirection(const std::string &mediaType) const;
    std::string getDesiredMediaDirection(const std::string &mediaType, bool keepSending) const;
    void changeMediaDirection(const std::string &mediaType, bool keepSending);
    void changeMediaDirectionImpl(const std::string *mediaType, const std::string &direction);
    void forceMediaDirectionInactive(const std::string *mediaType);
    void markMediaDeleted(const std::string &mediaType);
    void removeMedia(const std::string &mediaType);
    void replaceRTPProfile(const std::string &oldProfile, const std::string &newProfile);
    void modifyApplicationMediaDescription();
    void setVideoConstraintParameters(const VideoConstraints &constraints);
    void setVideoScreenParameters(const ScreenParameters &parameters);
    void setVideoScreenOrientation(Platform::ScreenOrientation orientation, Platform::ScreenRotation rotation);
    void setVideoSuspendedFlags(bool suspended, MediaStateChangeTrigger trigger);
    bool getVideoSuspendedData(bool &suspended, MediaStateChangeTrigger &trigger) const;
    // An empty list is first filled with the defaults.
    void setChannelControlParams(const std::string *mediaType, ChannelControlParams &params);
    ChannelControlParams getChannelControlParams(const std::string *mediaType) const;

    // Trickle ICE and data channel maps.
    std::vector<SharedPtr<IceCandidate>> getIceCandidates() const;
    bool addIceCandidate(SharedPtr<IceCandidate> candidate);
    void setEndOfCandidates();
    void stripIceCandidates();
    bool isTrickleIceEnabled() const;
    void stripIceTrickle();
    SharedPtr<Sdp> getPseudoSdpForIceTrickling() const;
    static std::string buildDataChannelMapParameters(const DataChannelProperties &channel);
    void setDataChannelMapParameters(const std::vector<DataChannelProperties> &channels);
    std::vector<DataChannelProperties> getActiveDataChannels() const;

    // Codec order, H.264 profile, video constraints and bitrates.
    void preferCodec(const std::string &codec, bool isAudio);
    void fixH264CBP();
    void appendVideoConstraints(int width, int height, int frameRate);
    // Writes `parameterName` (value x 1000 unless keepValue) into the
    // codec's format parameters, never raising an existing value.
    void setBitrate(const std::string &codec, bool keepValue, const std::string &parameterName, int value);

    // The lines, for the editing operations and tests.
    const std::vector<std::string> &lines() const { return m_lines; }

    static bool isMediaLine(const std::string &line);
    static bool isAttributeLine(const std::string &line);
    // The text between "a=" and the first colon (or the end).
    static std::string attributeName(const std::string &line);
    // A media line whose port field is "0"; a line without a port field is
    // not rejected.
    static bool isRejected(const std::string &line);
    // Field 0 of a media line without "m=".
    static std::string mediaTypeOf(const std::string &line);

private:
    bool validStart(int start) const { return start >= 0 && start < static_cast<int>(m_lines.size()); }
    static std::string attributeLine(const std::string &name, const std::string *value);
    // Position of the first media line of the type (case-insensitive),
    // rejected ones included or not; -1.
    int findSection(const std::string &mediaType, bool includeRejected) const;
    // Replaces field 1 of the first media line of the type with "0".
    std::string rejectFirst(const std::string &mediaType, std::string &before);

    std::vector<std::string> m_lines;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
