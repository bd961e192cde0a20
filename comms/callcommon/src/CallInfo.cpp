/*
 * Implements the participant and call records and the conversion between user-agent states or call
 * types and their names. A CallInfo shares its two participants with whoever else holds them, so
 * their changeable fields are read and written under each participant's own lock. The call record
 * itself is mostly filled by its constructor. The name helpers keep no changing state: states go
 * through one table used in both directions, call types through direct comparisons, and anything
 * unknown ends in a CommsException.
 */
#include "callcommon/CallInfo.h"

#include <mutex>

#include "talkutil/CommsException.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace callCore {
namespace {

constexpr char kParticipantTag[] = "CCSCommon-Participant";
constexpr char kCallInfoTag[] = "CCSCommon-CallInfo";

}  // namespace

// The lock's name is the tag and "ParticipantLock" joined without a separator:
// "CCSCommon-ParticipantParticipantLock".
Participant::Participant(const std::string &name, const std::string &uri, const std::string &providerSpecifiedId)
    : m_name(name), m_uri(uri), m_providerSpecifiedId(providerSpecifiedId),
      m_lock(std::string(kParticipantTag) + "ParticipantLock") {}

// Reads m_name without the lock: the destructor runs once the last reference is gone, so no other
// holder can be changing it.
Participant::~Participant() { Logger::logDebug("Destructor:name:" + m_name, kParticipantTag); }

// Needs no lock because m_uri does not change after construction.
std::string Participant::getUri() { return m_uri; }

// The returned copy is made before the guard releases the lock, so a concurrent setName cannot
// change the string halfway through the copy.
std::string Participant::getName() {
    std::lock_guard<CommsMutex> lock(m_lock);
    return m_name;
}

std::string Participant::getProviderSpecifiedId() {
    std::lock_guard<CommsMutex> lock(m_lock);
    return m_providerSpecifiedId;
}

void Participant::setName(std::string name) {
    std::lock_guard<CommsMutex> lock(m_lock);
    // The argument is already the setter's own copy, so moving it avoids a second copy and keeps
    // the locked section short.
    m_name = std::move(name);
}

void Participant::setProviderSpecifiedId(std::string id) {
    std::lock_guard<CommsMutex> lock(m_lock);
    m_providerSpecifiedId = std::move(id);
}

// Copies the participant pointers, which makes this object a co-owner. The remote GRUU, SIP call
// id and remote session name are not in the list and start empty.
CallInfo::CallInfo(const std::string &provider, CallInterface::Origin origin, SharedPtr<Participant> &localParticipant,
                   SharedPtr<Participant> &remoteParticipant, const MediaRelayInfo &mediaRelayInfo,
                   const Headers &headersToSend, const Headers &incomingHeaders, bool dropIn, bool checkIn,
                   const std::string &srtpKeying, const std::vector<DynamicAcousticParam> &dynamicAcousticParams,
                   bool trickleIceEnabled, RtcpMuxPolicy rtcpMuxPolicy, BundlePolicy bundlePolicy)
    : m_provider(provider), m_origin(origin), m_localParticipant(localParticipant),
      m_remoteParticipant(remoteParticipant), m_mediaRelayInfo(mediaRelayInfo), m_headersToSend(headersToSend),
      m_incomingHeaders(incomingHeaders), m_dropIn(dropIn), m_checkIn(checkIn), m_srtpKeying(srtpKeying),
      m_dynamicAcousticParams(dynamicAcousticParams), m_trickleIceEnabled(trickleIceEnabled),
      m_rtcpMuxPolicy(rtcpMuxPolicy), m_bundlePolicy(bundlePolicy) {}

// The participants are released after this body, when the members are destroyed; one that is still
// held elsewhere lives on.
CallInfo::~CallInfo() { Logger::logDebug("CallInfo Destructor", kCallInfoTag); }

}  // namespace callCore

namespace {

// Ordered by state value, with UNREGISTERED (1) at index 0 and STOPPING (9) at index 8. An entry
// out of place would give wrong names in both directions.
const char *const kStateNames[] = {"UNREGISTERED", "IDLE",   "TRYING",          "OUTBOUND_LOCAL_RINGING",
                                   "OUTBOUND_PROVIDER_RINGING", "ACTIVE", "INVITED", "INBOUND_RINGING",
                                   "STOPPING"};
// These bounds serve both the range check and the search, so they must cover exactly the entries
// of kStateNames.
constexpr int32_t kFirstState = UNREGISTERED;
constexpr int32_t kLastState = STOPPING;

}  // namespace

std::string SipUserAgentHelper::getSipUserAgentStateAsString(SipUserAgentState state) {
    // An enum variable can hold a number that is not a listed state, so the range is checked
    // before indexing. ACTIVE is 6 and reads index 5; 0 or 10 would fall outside the table and
    // throws instead.
    if (state < kFirstState || state > kLastState) {
        throw CommsException("getSipUserAgentStateAsString: no match found, state: " +
                             std::to_string(static_cast<int32_t>(state)));
    }
    return kStateNames[state - kFirstState];
}

SipUserAgentState SipUserAgentHelper::getSipUserAgentStateAsEnum(const std::string &name) {
    // Walks the states in order until a name matches: "IDLE" is found on the second pass, at state
    // 2. An empty or differently cased name matches nothing and reaches the throw.
    for (int32_t state = kFirstState; state <= kLastState; ++state) {
        if (name == kStateNames[state - kFirstState]) {
            return static_cast<SipUserAgentState>(state);
        }
    }
    throw CommsException("getSipUserAgentStateAsEnum: no match found, state: " + name);
}

std::string SipUserAgentHelper::getCallTypeAsString(CallType type) {
    // There is no default case, so compilers that check enum switches can point out a new call
    // type left out here. Values outside the enum drop through to the throw.
    switch (type) {
    case NO_CALL:
        return "NO_CALL";
    case SIP:
        return "SIP";
    }
    throw CommsException("getCallTypeAsString: no match found, callType: " +
                         std::to_string(static_cast<int32_t>(type)));
}

// The names must stay the same as those getCallTypeAsString returns, or a type would not survive
// the round trip.
CallType SipUserAgentHelper::getCallTypeAsEnum(const std::string &name) {
    if (name == "SIP") {
        return SIP;
    }
    if (name == "NO_CALL") {
        return NO_CALL;
    }
    throw CommsException("getCallTypeAsEnum: no match found, callType: " + name);
}

}  // namespace commsPackage
