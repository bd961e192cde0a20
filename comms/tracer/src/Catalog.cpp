/*
 * Holds the tables that name each event and give each measured interval its start and end event.
 * Two singletons copy them into vectors when first asked for, and the tracer factory reaches these
 * through CatalogProvider, copies them again and indexes the intervals by event. An event's number
 * is its position in the name table, and the interval rows refer to events by bare number, so the
 * two tables must be changed together. Destroying a singleton clears its pointer, and the next
 * getter call builds a new one.
 */
#include "spantrace/Catalog.h"

namespace spanTrace {
namespace {

// The position is the event number, so inserting or moving a name shifts the meaning of the
// numbers in kIntervals and must agree with the event constants. The array bound rejects a surplus
// name at compile time, but a missing one would leave a null pointer at the end, from which no
// std::string can be built.
const char *const kEventNames[EVENT_COUNT] = {
    "ENDOFUTTERANCE_INVITE_STANDARD",
    "ENDOFUTTERANCE_INVITE_DROPIN",
    "ENDOFUTTERANCE_ACCEPT",
    "ENDOFUTTERANCE_STOP",
    "ENDOFUTTERANCE_INFOS",
    "CALLER_INVITE_DIRECTIVE",
    "CALLER_INVITE_DIRECTIVE_DROPIN",
    "CALLER_INVITE_DEFERRED",
    "CALLER_PLAYING_OUTGOINGCALL_TTSSPEECH",
    "CALLER_INVITE_SENT",
    "CALLER_PLAYING_OUTGOINGRINGBACK_TONE",
    "CALLER_180RINGING_RECEIVED",
    "CALLER_200OK_RECEIVED",
    "CALLER_200OK_DROPIN_RECEIVED",
    "CALLER_SETRINGTONE_DIRECTIVE",
    "CALLEE_INVITE_RECEIVED",
    "CALLEE_INVITE_RECEIVED_DROPIN",
    "CALLEE_180RINGING_SENT",
    "CALLEE_RING_DIRECTIVE",
    "CALLEE_INCOMINGTTS_PLAYING",
    "CALLEE_ACCEPT_DIRECTIVE_STANDARD",
    "CALLEE_ACCEPT_DIRECTIVE_DROPIN",
    "CALLEE_USER_ANSWERS",
    "CALLEE_DROPIN_ACCEPTED",
    "CALLEE_200OK_SENT",
    "CALLEE_SPEECHLET_INVITERECEIVED",
    "CALLEE_SPEECHLET_CALLERIDRECEIVED",
    "CALLEE_INFO_RECEIVED",
    "CALLEE_REJECT_DIRECTIVE",
    "CALL_ADDED",
    "CALL_CONFIRMED",
    "CALL_STOP_DIRECTIVE",
    "CALL_DISCONNECTED",
    "CALL_MEDIASTART",
    "CALL_MEDIASTOP",
    "CALL_PLAYING_DISCONNECT_TONE",
    "CALL_UPDATE_DIRECTIVE",
    "CALL_ACCEPTED_NOTIFYLISTENERS",
    "CALL_EARLYMEDIA_NOTIFYLISTENERS",
    "CALL_ICE_CONNECTED",
    "CALL_ICE_DISCONNECTED",
    "CALL_ICE_RECONNECTED",
    "RECONNECT_INITIATOR_NETWORK_DOWN",
    "RECONNECT_INITIATOR_NETWORK_UP",
    "RECONNECT_INITIATOR_SIGNALING_SHUTDOWN",
    "RECONNECT_INITIATOR_SIGNALING_INIT",
    "RECONNECT_INITIATOR_SIGNALING_REGISTERED",
    "RECONNECT_INITIATOR_SIGNALING_OFFER",
    "RECONNECT_INITIATOR_SIGNALING_ANSWER",
    "RECONNECT_INITIATOR_FAIL",
    "RECONNECT_RECEIVER_SIGNALING_OFFER",
    "RECONNECT_RECEIVER_SIGNALING_ANSWER",
    "RECONNECT_RECEIVER_FAIL",
    "CALL_INFOS_DIRECTIVE_RECEIVED",
    "CALL_INFO_SENT",
    "CALL_INFO_FAILED",
    "CALL_INFO_RESPONSE_RECEIVED",
    "CALL_DTMF_DIRECTIVE_RECEIVED",
    "CALL_DTMF_SENT",
    "CALL_DTMF_FAILED",
    "CALL_ICEGATHERINGSTATE_GATHERING",
    "CALL_ICEGATHERINGSTATE_COMPLETE",
    "WEBRTC_CREATE_PEER_CONNECTION",
    "WEBRTC_CREATE_PEER_CONNECTION_INTERNAL",
    "WEBRTC_PEER_CONNECTION_CREATED",
};

// Each row is a name, the start event and the end event. {"CallerInviteSentTo200OKDropIn", 9, 13}
// runs from CALLER_INVITE_SENT to CALLER_200OK_DROPIN_RECEIVED. Rows may share events: 5 starts
// five intervals, and 5 to 9 appears under two names, so one mark can complete several rows. The
// name becomes the timer name and the key for getIntervalDuration, so it has to stay unique, and
// renaming a row changes what callers must ask for.
const Interval kIntervals[] = {
    {"Upl_TTRB", 0, 10},
    {"Upl_DITTM", 1, 33},
    {"Upl_TTM", 2, 33},
    {"Upl_TTE_Media", 3, 34},
    {"CallerSendCallLeg", 5, 9},
    {"CallerInviteSentTo200OKDropIn", 9, 13},
    {"CallerDropInBeginCallToMedia", 6, 33},
    {"CalleeInboundCallReceivedToAcceptCall", 25, 21},
    {"CalleeAcceptCallToMediaFlowing", 21, 33},
    {"CalleeDropInInviteToMedia", 16, 33},
    {"CalleeDropInInviteTo200ok", 16, 24},
    {"CallLatency_D_J", 9, 11},
    {"CallLatency_D_J_EarlyMedia", 9, 38},
    {"CallLatency_F_G", 15, 25},
    {"CallLatency_F_I", 15, 17},
    {"CallLatency_O_S", 12, 33},
    {"CallLatency_N_S", 24, 33},
    {"CallLatency_R_S", 30, 33},
    {"DropInInviteToAutoAccept", 15, 23},
    {"DropInAutoAcceptToMediaStreaming", 23, 33},
    {"Caller_beginCall_to_outboundRinging_msecs", 5, 11},
    {"Caller_beginCall_to_inviteSent_msecs", 5, 9},
    {"Caller_beginCall_to_setRingTone_msecs", 5, 14},
    {"Caller_setRingTone_to_outboundRinging_msecs", 14, 10},
    {"Caller_180Received_to_outboundRinging_msecs", 11, 10},
    {"Caller_okReceived_to_okAckSent_msecs", 12, 30},
    {"Caller_okReceived_to_audioFlowing_msecs", 12, 33},
    {"Callee_inviteReceived_to_inboundCallReceived_msecs", 15, 25},
    {"Callee_inviteReceived_to_ringCall_msecs", 15, 18},
    {"Callee_ringCall_to_180Sent_msecs", 18, 17},
    {"Callee_acceptCall_to_okSent_msecs", 22, 24},
    {"Callee_okSent_to_audioFlowing_msecs", 24, 33},
    {"Callee_okAckreceived_to_audioFlowing_msecs", 30, 33},
    {"Call_endCall_to_audioStop_msecs", 31, 34},
    {"Call_endCall_to_disconnect_msecs", 31, 32},
    {"Call_rejectCall_to_audioStop_msecs", 28, 34},
    {"Call_rejectCall_to_disconnect_msecs", 28, 32},
    {"call_ice_disconnect_duration", 40, 41},
    {"reconnect_initiator_network_duration", 42, 43},
    {"reconnect_initiator_signaling_shutdown_duration", 42, 44},
    {"reconnect_initiator_signaling_init_duration", 43, 45},
    {"reconnect_initiator_signaling_register_duration", 45, 46},
    {"reconnect_initiator_signaling_offer_duration", 46, 47},
    {"reconnect_initiator_signaling_answer_duration", 47, 48},
    {"reconnect_initiator_fail_duration", 43, 49},
    {"reconnect_receiver_signaling_answer_duration", 50, 51},
    {"reconnect_receiver_fail_duration", 50, 52},
    {"Callee_sipInfoReceived_to_inboundCallerIdSent_msecs", 27, 26},
    {"Callee_secondRingCall_to_callerIdTTSReady_msecs", 18, 19},
    {"Infos_DirectiveReceived_to_INFOSent", 53, 54},
    {"Infos_DirectiveReceived_to_INFOFailed", 53, 55},
    {"DTMF_DirectiveReceived_to_RFC2833DTMFSent", 57, 58},
    {"DTMF_DirectiveReceived_to_RFC2833DTMFFailed", 57, 59},
    {"DTMF_DirectiveReceived_to_INFOSent", 57, 54},
    {"DTMF_DirectiveReceived_to_INFOFailed", 57, 55},
    {"DTMF_INFOSent_to_INFOReceived", 54, 56},
    {"Caller_beginCall_deferred_to_proccessed", 7, 5},
    {"Webrtc_AV_Capabilities", 62, 63},
    {"Camera_audio_init", 63, 64},
    {"SDP", 64, 60},
    {"ICE", 60, 61},
    {"Caller_beginCall_to_onCallAdded_msecs", 5, 29},
};

}  // namespace

// Turns a number into its table name for the logs: 9 gives CALLER_INVITE_SENT and 999 gives
// UNKNOWN_EVENT.
std::string eventName(Event event) {
    // Callers may mark an arbitrary number, so both ends are checked before the array is read.
    if (event < 0 || event >= EVENT_COUNT) {
        return "UNKNOWN_EVENT";
    }
    return kEventNames[event];
}

EventsCatalog::~EventsCatalog() = default;

// The base class deletes the instance held by the derived class, so callers need not name the
// concrete type. Calling it with no instance does nothing, since deleting null is harmless.
// Pointers handed out earlier are invalid afterwards.
void EventsCatalog::destroyInstance() {
    delete CCSEventsCatalog::m_instance;
    // Without this reset the getter would keep returning the deleted object.
    CCSEventsCatalog::m_instance = nullptr;
}

CCSEventsCatalog *CCSEventsCatalog::m_instance = nullptr;

// Fills both vectors in table order, so names[i] is the name of event i and the event list runs
// from 0 to EVENT_COUNT - 1.
CCSEventsCatalog::CCSEventsCatalog() {
    for (Event event = 0; event < EVENT_COUNT; ++event) {
        m_events.push_back(event);
        names.emplace_back(kEventNames[event]);
    }
}

// Builds the catalog on the first call and returns the same pointer until destroyInstance. The
// catalog keeps ownership, so callers must not delete it.
CCSEventsCatalog *CCSEventsCatalog::getEventsCatalog() {
    if (m_instance == nullptr) {
        m_instance = new CCSEventsCatalog();
    }
    return m_instance;
}

SpanTraceCatalog::~SpanTraceCatalog() = default;

// Works like the events version, but for the interval catalog alone; the two are destroyed
// separately.
void SpanTraceCatalog::destroyInstance() {
    delete CCSSpanTraceCatalog::m_instance;
    CCSSpanTraceCatalog::m_instance = nullptr;
}

CCSSpanTraceCatalog *CCSSpanTraceCatalog::m_instance = nullptr;

CCSSpanTraceCatalog::CCSSpanTraceCatalog() { createSpanTraceCatalog(); }

// Appends the rows in table order and does not clear first, so a second call on the same object
// would double every interval.
void CCSSpanTraceCatalog::createSpanTraceCatalog() {
    for (const Interval &interval : kIntervals) {
        m_intervals.push_back(interval);
    }
}

// Same lazy creation as for the events: after destroyInstance the next call reads the table again
// into a new object.
CCSSpanTraceCatalog *CCSSpanTraceCatalog::getSpanTraceCatalog() {
    if (m_instance == nullptr) {
        m_instance = new CCSSpanTraceCatalog();
    }
    return m_instance;
}

// Hands out the concrete singletons as their base types, so the factory does not depend on the CCS
// classes.
EventsCatalog *CatalogProvider::getEventsCatalog() { return CCSEventsCatalog::getEventsCatalog(); }
SpanTraceCatalog *CatalogProvider::getSpanTraceCatalog() { return CCSSpanTraceCatalog::getSpanTraceCatalog(); }

}  // namespace spanTrace
