// The records of one call: its participants and its set-up description,
// and the names by which user-agent states and call types travel.
#ifndef CALLCOMMON_CALL_INFO_H
#define CALLCOMMON_CALL_INFO_H

#include <map>
#include <string>
#include <vector>

#include "callcommon_export.h"
#include "callcore/CallCoreTypes.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/SharedPtr.h"

enum SipUserAgentState : int32_t {
    UNREGISTERED = 1,
    IDLE = 2,
    TRYING = 3,
    OUTBOUND_LOCAL_RINGING = 4,
    OUTBOUND_PROVIDER_RINGING = 5,
    ACTIVE = 6,
    INVITED = 7,
    INBOUND_RINGING = 8,
    STOPPING = 9,
};

// NO_CALL is 0, so a zeroed variable of this type reads as no call.
enum CallType : int32_t { NO_CALL = 0, SIP = 1 };

namespace commsPackage {
namespace callCore {

// Reference counted, so holders share one object. The getters return strings by value, which gives
// the caller a copy that later changes to the participant do not touch.
class CALLCOMMON_EXPORT ParticipantInterface : public RefCountedThreadSafe<ParticipantInterface> {
public:
    virtual std::string getUri() = 0;
    virtual std::string getName() = 0;
    virtual std::string getProviderSpecifiedId() = 0;
};

// The name and the provider-specified id can change after construction, so their getters and
// setters take the lock. The URI has no setter and is read without it.
class CALLCOMMON_EXPORT Participant : public ParticipantInterface {
public:
    Participant(const std::string &name, const std::string &uri, const std::string &providerSpecifiedId);
    ~Participant() override;
    std::string getUri() override;
    std::string getName() override;
    std::string getProviderSpecifiedId() override;
    void setName(std::string name);
    void setProviderSpecifiedId(std::string id);

private:
    std::string m_name;
    std::string m_uri;
    std::string m_providerSpecifiedId;
    // Guards m_name and m_providerSpecifiedId; code that adds a setter for m_uri would have to
    // bring it under this lock too.
    CommsMutex m_lock;
};

// Most of the description is fixed by the constructor; the remote GRUU, the SIP call id and the
// remote session name are filled in later through setters. The class has no lock of its own.
class CALLCOMMON_EXPORT CallInfo : public RefCountedThreadSafe<CallInfo> {
public:
    using Headers = std::map<std::string, std::string>;

    // The participants are non-const references, so the caller needs named SharedPtr<Participant>
    // variables; a temporary will not bind. Neighbouring arguments of one type, such as the two
    // header maps or dropIn and checkIn, can be swapped without a compile error.
    CallInfo(const std::string &provider, CallInterface::Origin origin, SharedPtr<Participant> &localParticipant,
             SharedPtr<Participant> &remoteParticipant, const MediaRelayInfo &mediaRelayInfo,
             const Headers &headersToSend, const Headers &incomingHeaders, bool dropIn, bool checkIn,
             const std::string &srtpKeying, const std::vector<DynamicAcousticParam> &dynamicAcousticParams,
             bool trickleIceEnabled, RtcpMuxPolicy rtcpMuxPolicy, BundlePolicy bundlePolicy);
    ~CallInfo() override;

    // The getters that return references point into this object, so the caller must keep the
    // CallInfo alive while using them, or take a copy.
    const std::string &getProvider() const { return m_provider; }
    const MediaRelayInfo &getMediaRelayInfo() const { return m_mediaRelayInfo; }
    const Headers &getHeadersToSend() const { return m_headersToSend; }
    const Headers &getIncomingHeaders() const { return m_incomingHeaders; }
    const std::string &getSrtpKeying() const { return m_srtpKeying; }
    const std::string &getRemoteGruu() const { return m_remoteGruu; }
    const std::string &getSipCallId() const { return m_sipCallId; }
    const std::vector<DynamicAcousticParam> &getDynamicAcousticParams() const { return m_dynamicAcousticParams; }
    CallInterface::Origin getOrigin() const { return m_origin; }
    bool isDropIn() const { return m_dropIn; }
    bool isCheckIn() const { return m_checkIn; }
    bool isTrickleIceEnabled() const { return m_trickleIceEnabled; }
    RtcpMuxPolicy getRtcpMuxPolicy() const { return m_rtcpMuxPolicy; }
    BundlePolicy getBundlePolicy() const { return m_bundlePolicy; }
    // Returns a copy, unlike the other string getters, so a later setRemoteSessionName does not
    // change what the caller holds.
    std::string getRemoteSessionName() const { return m_remoteSessionName; }
    // Shares the participant rather than copying it: a setName through the returned pointer is
    // seen by every other holder.
    SharedPtr<Participant> getLocalParticipant() const { return m_localParticipant; }
    SharedPtr<Participant> getRemoteParticipant() const { return m_remoteParticipant; }
    void setRemoteGruu(const std::string &gruu) { m_remoteGruu = gruu; }
    void setSipCallId(const std::string &callId) { m_sipCallId = callId; }
    void setRemoteSessionName(const std::string &name) { m_remoteSessionName = name; }

private:
    // Members are initialised in this order, which the constructor's list follows; keep the two in
    // step when adding a field.
    std::string m_provider;
    CallInterface::Origin m_origin;
    SharedPtr<Participant> m_localParticipant;
    SharedPtr<Participant> m_remoteParticipant;
    MediaRelayInfo m_mediaRelayInfo;
    Headers m_headersToSend;
    Headers m_incomingHeaders;
    bool m_dropIn;
    bool m_checkIn;
    std::string m_remoteGruu;
    std::string m_sipCallId;
    std::string m_srtpKeying;
    std::vector<DynamicAcousticParam> m_dynamicAcousticParams;
    std::string m_remoteSessionName;
    bool m_trickleIceEnabled;
    RtcpMuxPolicy m_rtcpMuxPolicy;
    BundlePolicy m_bundlePolicy;
};

}  // namespace callCore

// Names of user-agent states and call types; unknown values and names
// raise CommsException.
class CALLCOMMON_EXPORT SipUserAgentHelper {
public:
    static std::string getSipUserAgentStateAsString(SipUserAgentState state);
    // Inverse of getSipUserAgentStateAsString: ACTIVE becomes "ACTIVE" and back. Names must match
    // exactly, including case.
    static SipUserAgentState getSipUserAgentStateAsEnum(const std::string &name);
    static std::string getCallTypeAsString(CallType type);
    static CallType getCallTypeAsEnum(const std::string &name);
};

}  // namespace commsPackage

#endif
