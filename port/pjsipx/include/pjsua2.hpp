// pjsipx: the device's SIP stack, with the pjsua2 programming interface and
// the pjsua/pjsip/pjmedia records and calls the calling stack reaches below
// it, built over libre (SIP, SDP, RTP/RTCP, SRTP, DTLS, ICE, TURN, telephone
// events, jitter buffer), librem (audio files, resampling) and libopus.
//
// Threads. The endpoint runs one stack thread (the libre event loop). Every
// callback (account, call, log writer) runs on it. An operation called from
// another thread is run on the stack thread while the caller waits; called
// from inside a callback it runs at once. No lock of this library is held
// while user code runs, so a callback may call any operation. A `Call` or an
// `Account` may be destroyed on any thread, inside its own callbacks too:
// once its destructor has returned none of its callbacks runs any more.
//
// Errors are thrown as `pj::Error`. Records without a constructor of their
// own start from the stack's defaults (the member initialisers below).
//
// Media: one audio stream per call, Opus (RFC 7587) with telephone events
// (RFC 4733), plain RTP, SRTP keyed by SDES or DTLS, ICE with host and TURN
// relay candidates, RTCP multiplexing. Sound devices: a null device and WAV
// files (capture reads "/data/pjsipx/capture.wav", playback writes
// "/data/pjsipx/playback.wav"; both device paths are redirected by
// PORT_ROOT).
#ifndef PJSIPX_PJSUA2_HPP
#define PJSIPX_PJSUA2_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define PJSIPX_API __attribute__((visibility("default")))

//------------------------------------------------------------------------------
// Base types, status codes and constants of the C layers.

typedef int pj_status_t;
typedef int pj_bool_t;
typedef long pj_ssize_t;
typedef size_t pj_size_t;
typedef int32_t pj_int32_t;
typedef uint32_t pj_uint32_t;
typedef uint16_t pj_uint16_t;
typedef uint8_t pj_uint8_t;
typedef int pjsua_call_id;
typedef int pjsua_acc_id;
typedef int pjsua_transport_id;

enum { PJ_FALSE = 0, PJ_TRUE = 1 };
enum { PJSUA_INVALID_ID = -1 };

// Status codes (pj_status_t). SIP answers map to PJSIP_ERRNO_START + code.
enum {
    PJ_SUCCESS = 0,
    PJ_EUNKNOWN = 70001,
    PJ_EPENDING = 70002,
    PJ_EINVAL = 70004,
    PJ_ENOTFOUND = 70006,
    PJ_ENOMEM = 70007,
    PJ_EBUG = 70008,
    PJ_ETIMEDOUT = 70009,
    PJ_ETOOMANY = 70010,
    PJ_EBUSY = 70011,
    PJ_ENOTSUP = 70012,
    PJ_EINVALIDOP = 70013,
    PJ_ECANCELLED = 70014,
    PJ_EEXISTS = 70015,
    PJ_ETOOSMALL = 70019,
    PJ_EGONE = 70023,
    PJSIP_ERRNO_START = 170000,
    PJSIP_EINVALIDURI = 171039,       // a URI that does not parse
    PJSIP_ETPNOTAVAIL = 171060,       // no transport for the destination
    PJSIP_ESESSIONINSECURE = 171141,  // SRTP asked for over insecure signalling
    PJMEDIA_SDP_EINSDP = 220020,      // a session description that does not parse
    PJMEDIA_SDPNEG_ENOMEDIA = 220045, // no common codec
    PJMEDIA_EAUD_NODEV = 420006,      // no such sound device
    PJMEDIA_RTP_EREMNORFC2833 = 220110,  // the remote side takes no telephone events
    PJNATH_ESTUNTIMEDOUT = 370004,    // STUN transaction timed out
    PJNATH_EICEFAILED = 370050,       // ICE checks failed
};
#define PJSIP_ERRNO_FROM_SIP_STATUS(code) (PJSIP_ERRNO_START + (code))

struct pj_str_t {
    char *ptr;
    pj_ssize_t slen;
};
// A pj_str_t over a NUL-terminated text (not copied).
PJSIPX_API pj_str_t pj_str(char *text);

enum pjsip_transport_type_e {
    PJSIP_TRANSPORT_UNSPECIFIED = 0,
    PJSIP_TRANSPORT_UDP = 1,
    PJSIP_TRANSPORT_TCP = 2,
    PJSIP_TRANSPORT_TLS = 3,
    PJSIP_TRANSPORT_IPV6 = 128,
    PJSIP_TRANSPORT_UDP6 = PJSIP_TRANSPORT_UDP + PJSIP_TRANSPORT_IPV6,
    PJSIP_TRANSPORT_TCP6 = PJSIP_TRANSPORT_TCP + PJSIP_TRANSPORT_IPV6,
    PJSIP_TRANSPORT_TLS6 = PJSIP_TRANSPORT_TLS + PJSIP_TRANSPORT_IPV6,
};

enum pjsip_role_e { PJSIP_ROLE_UAC = 0, PJSIP_ROLE_UAS = 1 };

enum pjsip_inv_state {
    PJSIP_INV_STATE_NULL = 0,
    PJSIP_INV_STATE_CALLING = 1,
    PJSIP_INV_STATE_INCOMING = 2,
    PJSIP_INV_STATE_EARLY = 3,
    PJSIP_INV_STATE_CONNECTING = 4,
    PJSIP_INV_STATE_CONFIRMED = 5,
    PJSIP_INV_STATE_DISCONNECTED = 6,
};

enum pjsip_event_id_e {
    PJSIP_EVENT_UNKNOWN = 0,
    PJSIP_EVENT_TIMER = 1,
    PJSIP_EVENT_TX_MSG = 2,
    PJSIP_EVENT_RX_MSG = 3,
    PJSIP_EVENT_TRANSPORT_ERROR = 4,
    PJSIP_EVENT_TSX_STATE = 5,
    PJSIP_EVENT_USER = 6,
};

enum pjsip_method_e {
    PJSIP_INVITE_METHOD = 0,
    PJSIP_CANCEL_METHOD = 1,
    PJSIP_ACK_METHOD = 2,
    PJSIP_BYE_METHOD = 3,
    PJSIP_REGISTER_METHOD = 4,
    PJSIP_OPTIONS_METHOD = 5,
    PJSIP_OTHER_METHOD = 6,
};

enum pjsip_tsx_state_e {
    PJSIP_TSX_STATE_NULL = 0,
    PJSIP_TSX_STATE_CALLING = 1,
    PJSIP_TSX_STATE_TRYING = 2,
    PJSIP_TSX_STATE_PROCEEDING = 3,
    PJSIP_TSX_STATE_COMPLETED = 4,
    PJSIP_TSX_STATE_CONFIRMED = 5,
    PJSIP_TSX_STATE_TERMINATED = 6,
    PJSIP_TSX_STATE_DESTROYED = 7,
};

enum pjsip_status_code {
    PJSIP_SC_NULL = 0,
    PJSIP_SC_TRYING = 100,
    PJSIP_SC_RINGING = 180,
    PJSIP_SC_PROGRESS = 183,
    PJSIP_SC_OK = 200,
    PJSIP_SC_BAD_REQUEST = 400,
    PJSIP_SC_UNAUTHORIZED = 401,
    PJSIP_SC_FORBIDDEN = 403,
    PJSIP_SC_NOT_FOUND = 404,
    PJSIP_SC_REQUEST_TIMEOUT = 408,
    PJSIP_SC_INTERVAL_TOO_BRIEF = 423,
    PJSIP_SC_SESSION_TIMER_TOO_SMALL = 422,
    PJSIP_SC_TEMPORARILY_UNAVAILABLE = 480,
    PJSIP_SC_CALL_TSX_DOES_NOT_EXIST = 481,
    PJSIP_SC_BUSY_HERE = 486,
    PJSIP_SC_REQUEST_TERMINATED = 487,
    PJSIP_SC_NOT_ACCEPTABLE_HERE = 488,
    PJSIP_SC_INTERNAL_SERVER_ERROR = 500,
    PJSIP_SC_SERVICE_UNAVAILABLE = 503,
    PJSIP_SC_DECLINE = 603,
    // Locally made answers: a transaction that timed out or whose transport
    // failed.
    PJSIP_SC_TSX_TIMEOUT = PJSIP_SC_REQUEST_TIMEOUT,
    PJSIP_SC_TSX_TRANSPORT_ERROR = PJSIP_SC_SERVICE_UNAVAILABLE,
};

enum pj_qos_type {
    PJ_QOS_TYPE_BEST_EFFORT = 0,
    PJ_QOS_TYPE_BACKGROUND = 1,
    PJ_QOS_TYPE_VIDEO = 2,
    PJ_QOS_TYPE_VOICE = 3,
    PJ_QOS_TYPE_CONTROL = 4,
    PJ_QOS_TYPE_SIGNALLING = 5,
};

// Decoration of log lines (LogConfig::decor).
enum pj_log_decoration {
    PJ_LOG_HAS_DAY_NAME = 1,
    PJ_LOG_HAS_YEAR = 2,
    PJ_LOG_HAS_MONTH = 4,
    PJ_LOG_HAS_DAY_OF_MON = 8,
    PJ_LOG_HAS_TIME = 16,
    PJ_LOG_HAS_MICRO_SEC = 32,
    PJ_LOG_HAS_SENDER = 64,
    PJ_LOG_HAS_NEWLINE = 128,
    PJ_LOG_HAS_CR = 256,
    PJ_LOG_HAS_SPACE = 512,
    PJ_LOG_HAS_COLOR = 1024,
    PJ_LOG_HAS_LEVEL_TEXT = 2048,
    PJ_LOG_HAS_THREAD_ID = 4096,
    PJ_LOG_HAS_THREAD_SWC = 8192,
    PJ_LOG_HAS_INDENT = 16384,
};

// Endpoint::libDestroy flags.
enum pjsua_destroy_flag {
    // Requests still go out (BYE of every call, the unregistrations), but
    // their answers are not waited for.
    PJSUA_DESTROY_NO_RX_MSG = 1,
    // Nothing is sent: calls and registrations are dropped silently.
    PJSUA_DESTROY_NO_TX_MSG = 2,
    PJSUA_DESTROY_NO_NETWORK = PJSUA_DESTROY_NO_RX_MSG | PJSUA_DESTROY_NO_TX_MSG,
};

enum pjmedia_type {
    PJMEDIA_TYPE_NONE = 0,
    PJMEDIA_TYPE_AUDIO = 1,
    PJMEDIA_TYPE_VIDEO = 2,
    PJMEDIA_TYPE_APPLICATION = 3,
    PJMEDIA_TYPE_UNKNOWN = 4,
};

enum pjmedia_dir {
    PJMEDIA_DIR_NONE = 0,
    PJMEDIA_DIR_ENCODING = 1,
    PJMEDIA_DIR_DECODING = 2,
    PJMEDIA_DIR_ENCODING_DECODING = 3,
};

enum pjsua_call_media_status {
    PJSUA_CALL_MEDIA_NONE = 0,
    PJSUA_CALL_MEDIA_ACTIVE = 1,
    PJSUA_CALL_MEDIA_LOCAL_HOLD = 2,
    PJSUA_CALL_MEDIA_REMOTE_HOLD = 3,
    PJSUA_CALL_MEDIA_ERROR = 4,
};

enum pjmedia_srtp_use {
    PJMEDIA_SRTP_DISABLED = 0,
    PJMEDIA_SRTP_OPTIONAL = 1,
    PJMEDIA_SRTP_MANDATORY = 2,
};

enum pjmedia_srtp_keying_method {
    PJMEDIA_SRTP_KEYING_SDES = 0,
    PJMEDIA_SRTP_KEYING_DTLS_SRTP = 1,
    PJMEDIA_SRTP_KEYINGS_COUNT = 2,
};

enum pjsua_stun_use {
    PJSUA_STUN_USE_DEFAULT = 0,
    PJSUA_STUN_USE_DISABLED = 1,
    PJSUA_STUN_RETRY_ON_FAILURE = 2,
};

enum pjsua_sip_timer_use {
    PJSUA_SIP_TIMER_INACTIVE = 0,  // no session timer, "timer" not offered
    PJSUA_SIP_TIMER_OPTIONAL = 1,  // used when the remote side supports it
    PJSUA_SIP_TIMER_REQUIRED = 2,  // the remote side must support it
    PJSUA_SIP_TIMER_ALWAYS = 3,    // used even when the remote side does not
};

enum pjsua_med_tp_st {
    PJSUA_MED_TP_NULL = 0,
    PJSUA_MED_TP_CREATING = 1,
    PJSUA_MED_TP_IDLE = 2,
    PJSUA_MED_TP_INIT = 3,
    PJSUA_MED_TP_RUNNING = 4,
    PJSUA_MED_TP_DISABLED = 5,
};

enum pjsua_dtmf_method {
    PJSUA_DTMF_METHOD_RFC2833 = 0,
    PJSUA_DTMF_METHOD_SIP_INFO = 1,
};

enum pjsip_redirect_op {
    PJSIP_REDIRECT_REJECT = 0,
    PJSIP_REDIRECT_ACCEPT = 1,
    PJSIP_REDIRECT_ACCEPT_REPLACE = 2,
    PJSIP_REDIRECT_PENDING = 3,
    PJSIP_REDIRECT_STOP = 4,
};

//------------------------------------------------------------------------------
// SIP messages as the pjsip layer shows them (received and sent messages of
// the events below). Headers form a circular list whose head is
// `pjsip_msg::hdr`. Headers without a record of their own (From, To, Via,
// Contact, Route, extension headers...) are `pjsip_generic_string_hdr`.
// They live as long as the event that carries them.

enum pjsip_hdr_e {
    PJSIP_H_ACCEPT,
    PJSIP_H_ALLOW,
    PJSIP_H_AUTHORIZATION,
    PJSIP_H_CALL_ID,
    PJSIP_H_CONTACT,
    PJSIP_H_CONTENT_LENGTH,
    PJSIP_H_CONTENT_TYPE,
    PJSIP_H_CSEQ,
    PJSIP_H_EXPIRES,
    PJSIP_H_FROM,
    PJSIP_H_MAX_FORWARDS,
    PJSIP_H_MIN_EXPIRES,
    PJSIP_H_PROXY_AUTHENTICATE,
    PJSIP_H_PROXY_AUTHORIZATION,
    PJSIP_H_RECORD_ROUTE,
    PJSIP_H_REQUIRE,
    PJSIP_H_RETRY_AFTER,
    PJSIP_H_ROUTE,
    PJSIP_H_SUPPORTED,
    PJSIP_H_TO,
    PJSIP_H_UNSUPPORTED,
    PJSIP_H_VIA,
    PJSIP_H_WWW_AUTHENTICATE,
    PJSIP_H_OTHER,
};

enum pjsip_msg_type_e { PJSIP_REQUEST_MSG = 0, PJSIP_RESPONSE_MSG = 1 };

struct pjsip_hdr;
// How a header prints itself: "Name: value" into `buf`; the length written,
// or -1 when it does not fit.
struct pjsip_hdr_vptr {
    int (*print_on)(const pjsip_hdr *hdr, char *buf, pj_size_t size);
};

#define PJSIP_DECL_HDR_MEMBER(type_name) \
    type_name *prev;                     \
    type_name *next;                     \
    pjsip_hdr_e type;                    \
    pj_str_t name;                       \
    pj_str_t sname;                      \
    const pjsip_hdr_vptr *vptr

struct pjsip_hdr {
    PJSIP_DECL_HDR_MEMBER(pjsip_hdr);
};

struct pjsip_generic_string_hdr {
    PJSIP_DECL_HDR_MEMBER(pjsip_hdr);
    pj_str_t hvalue;
};

struct pjsip_method {
    pjsip_method_e id;
    pj_str_t name;
};

struct pjsip_cseq_hdr {
    PJSIP_DECL_HDR_MEMBER(pjsip_hdr);
    pj_int32_t cseq;
    pjsip_method method;
};

struct pjsip_cid_hdr {
    PJSIP_DECL_HDR_MEMBER(pjsip_hdr);
    pj_str_t id;
};

struct pjsip_clen_hdr {
    PJSIP_DECL_HDR_MEMBER(pjsip_hdr);
    int len;
};

// Expires, Min-Expires and Max-Forwards.
struct pjsip_generic_int_hdr {
    PJSIP_DECL_HDR_MEMBER(pjsip_hdr);
    pj_int32_t ivalue;
};
typedef pjsip_generic_int_hdr pjsip_expires_hdr;
typedef pjsip_generic_int_hdr pjsip_min_expires_hdr;
typedef pjsip_generic_int_hdr pjsip_max_fwd_hdr;

// A media-type parameter; the list is circular with `pjsip_media_type::param`
// as its head.
struct pjsip_param {
    pjsip_param *prev;
    pjsip_param *next;
    pj_str_t name;
    pj_str_t value;
};

struct pjsip_media_type {
    pj_str_t type;
    pj_str_t subtype;
    pjsip_param param;
};

struct pjsip_ctype_hdr {
    PJSIP_DECL_HDR_MEMBER(pjsip_hdr);
    pjsip_media_type media;
};

struct pjsip_msg_body {
    pjsip_media_type content_type;
    void *data;
    unsigned len;
};

struct pjsip_request_line {
    pjsip_method method;
    pj_str_t uri;  // the Request-URI as written
};

struct pjsip_status_line {
    int code;
    pj_str_t reason;
};

struct pjsip_msg {
    pjsip_msg_type_e type;
    union {
        pjsip_request_line req;
        pjsip_status_line status;
    } line;
    pjsip_hdr hdr;
    pjsip_msg_body *body;  // null without a body
};

// A received message.
struct pjsip_rx_data {
    struct {
        char src_name[48];  // sender's address
        int src_port;
    } pkt_info;
    struct {
        char *msg_buf;  // the message as received
        int len;
        pjsip_msg *msg;
        pj_str_t info;  // "Request msg INVITE/cseq=3" or "Response msg 200/INVITE/cseq=3"
        pjsip_cid_hdr *cid;
        pjsip_cseq_hdr *cseq;
        pjsip_ctype_hdr *ctype;
        pjsip_clen_hdr *clen;
    } msg_info;
};

// A message this side sent.
struct pjsip_tx_data {
    pjsip_msg *msg;
    pj_str_t info;
};

struct pjsip_transaction {
    pjsip_role_e role;
    pjsip_method method;
    int status_code;
    pj_str_t status_text;
    pjsip_tsx_state_e state;
};

struct pjsip_event {
    pjsip_event_id_e type;
    union {
        struct {
            union {
                pjsip_rx_data *rdata;  // type PJSIP_EVENT_RX_MSG
                pjsip_tx_data *tdata;  // type PJSIP_EVENT_TX_MSG
                pj_status_t status;    // type PJSIP_EVENT_TRANSPORT_ERROR or PJSIP_EVENT_TIMER
                void *data;
            } src;
            pjsip_transaction *tsx;
            int prev_state;
            pjsip_event_id_e type;  // what caused the state change
        } tsx_state;
        struct {
            pjsip_rx_data *rdata;
        } rx_msg;
        struct {
            pjsip_tx_data *tdata;
        } tx_msg;
    } body;
};

// The first header of `type` after `start` (from the first header when
// `start` is null); null when there is none.
PJSIPX_API void *pjsip_msg_find_hdr(const pjsip_msg *msg, pjsip_hdr_e type, const void *start);
// Writes "type/subtype" and its ";name=value" parameters; the length written,
// or -1 when it does not fit in `len` bytes.
PJSIPX_API int pjsip_media_type_print(char *buf, unsigned len, const pjsip_media_type *mt);

//------------------------------------------------------------------------------
// Media transports, ICE and codecs (pjmedia, pjnath, pjsua).

enum pj_ice_cand_type {
    PJ_ICE_CAND_TYPE_HOST = 0,
    PJ_ICE_CAND_TYPE_SRFLX = 1,
    PJ_ICE_CAND_TYPE_PRFLX = 2,
    PJ_ICE_CAND_TYPE_RELAYED = 3,
    PJ_ICE_CAND_TYPE_MAX = 4,
};
// "host", "srflx", "prflx", "relay"; "?" for any other value.
PJSIPX_API const char *pj_ice_get_cand_type_name(pj_ice_cand_type type);

enum pj_ice_strans_state {
    PJ_ICE_STRANS_STATE_NULL = 0,
    PJ_ICE_STRANS_STATE_INIT = 1,
    PJ_ICE_STRANS_STATE_READY = 2,
    PJ_ICE_STRANS_STATE_SESS_READY = 3,
    PJ_ICE_STRANS_STATE_NEGO = 4,
    PJ_ICE_STRANS_STATE_RUNNING = 5,
    PJ_ICE_STRANS_STATE_FAILED = 6,
};

enum pj_ice_sess_role {
    PJ_ICE_SESS_ROLE_UNKNOWN = 0,
    PJ_ICE_SESS_ROLE_CONTROLLED = 1,
    PJ_ICE_SESS_ROLE_CONTROLLING = 2,
};

enum { PJ_ICE_MAX_COMP = 2 };

struct pjmedia_ice_transport_info {
    pj_bool_t active;
    pj_ice_sess_role role;
    pj_ice_strans_state sess_state;
    unsigned comp_cnt;
    struct {
        pj_bool_t valid;
        pj_ice_cand_type lcand_type;
        char lcand_addr[48];  // "address:port"
        pj_ice_cand_type rcand_type;
        char rcand_addr[48];
    } comp[PJ_ICE_MAX_COMP];  // component 1 (RTP) at index 0, 2 (RTCP) at 1
};

struct pjmedia_srtp_info {
    pj_bool_t active;
    char tx_suite[40];
    char rx_suite[40];
    pjmedia_srtp_keying_method keying;
};

enum pjmedia_transport_type {
    PJMEDIA_TRANSPORT_TYPE_UDP = 0,
    PJMEDIA_TRANSPORT_TYPE_ICE = 1,
    PJMEDIA_TRANSPORT_TYPE_SRTP = 2,
};

enum { PJMEDIA_TRANSPORT_SPECIFIC_INFO_MAXCNT = 4, PJMEDIA_TRANSPORT_SPECIFIC_INFO_MAXSIZE = 256 };

// One layer of a media transport. `buffer` holds the layer's own record:
// pjmedia_ice_transport_info for PJMEDIA_TRANSPORT_TYPE_ICE,
// pjmedia_srtp_info for PJMEDIA_TRANSPORT_TYPE_SRTP.
struct pjmedia_transport_specific_info {
    pjmedia_transport_type type;
    int cbsize;
    alignas(std::max_align_t) char buffer[PJMEDIA_TRANSPORT_SPECIFIC_INFO_MAXSIZE];
};

struct pjmedia_transport_info {
    char rtp_addr[48];   // local RTP address "address:port"
    char rtcp_addr[48];  // local RTCP address (the RTP one when multiplexed)
    char src_rtp_name[48];  // where the remote RTP last came from; "" before
    unsigned specific_info_cnt;
    pjmedia_transport_specific_info spc_info[PJMEDIA_TRANSPORT_SPECIFIC_INFO_MAXCNT];
};

// The transport of a call's media. PJ_ENOTFOUND for an unknown call or a
// media index without a transport.
PJSIPX_API pj_status_t pjsua_call_get_med_transport_info(pjsua_call_id call_id, unsigned med_idx,
                                                          pjmedia_transport_info *info);

enum { PJMEDIA_CODEC_MAX_FMTP_CNT = 16 };
struct pjmedia_codec_fmtp {
    pj_uint8_t cnt;
    struct {
        pj_str_t name;
        pj_str_t val;
    } param[PJMEDIA_CODEC_MAX_FMTP_CNT];
};

struct pjmedia_codec_param {
    struct {
        unsigned clock_rate;   // RTP clock rate
        unsigned channel_cnt;
        pj_uint32_t avg_bps;
        pj_uint32_t max_bps;
        pj_uint16_t frm_ptime;  // frame length in ms
        pj_uint8_t pcm_bits_per_sample;
        pj_uint8_t pt;  // RTP payload type
    } info;
    struct {
        pj_uint8_t frm_per_pkt;
        unsigned vad : 1;   // voice activity detection (Opus DTX)
        unsigned cng : 1;
        unsigned penh : 1;
        unsigned plc : 1;   // packet loss concealment
        unsigned reserved : 1;
        pjmedia_codec_fmtp enc_fmtp;
        pjmedia_codec_fmtp dec_fmtp;
    } setting;
};

struct pjmedia_codec_opus_config {
    unsigned sample_rate;  // encoder and decoder rate: 8000, 12000, 16000, 24000 or 48000
    unsigned channel_cnt;  // 1 or 2
    unsigned frm_ptime;    // 20 (ms)
    unsigned bit_rate;     // bit/s
    unsigned packet_loss;  // expected loss, percent
    unsigned complexity;   // 0 to 10
    pj_bool_t cbr;         // constant bit rate
};

// The codec's parameter as new streams get it. `codec_id` names a codec by a
// prefix of its id ("opus" for "opus/48000/2"); PJ_ENOTFOUND when none
// matches.
PJSIPX_API pj_status_t pjsua_codec_get_param(const pj_str_t *codec_id, pjmedia_codec_param *param);
PJSIPX_API pj_status_t pjmedia_codec_opus_get_config(pjmedia_codec_opus_config *cfg);
// Makes `cfg` and the setting part of `param` (vad, plc) the Opus defaults of
// new streams. PJ_EINVAL for an unsupported rate, channel count, frame
// length, complexity or loss.
PJSIPX_API pj_status_t pjmedia_codec_opus_set_default_param(const pjmedia_codec_opus_config *cfg,
                                                           const pjmedia_codec_param *param);

// The TURN server and its long-term credentials for the next calls of the
// account (a "turn:" or "turns:" URL, or "host[:port]"); `enable` 0 stops
// using TURN again. PJ_ENOTFOUND for an unknown account, PJ_EINVAL for a
// URL that does not parse.
PJSIPX_API pj_status_t pjsua_add_turn_creds_into_turn_config(pjsua_acc_id acc_id, int enable, const char *url,
                                                            const char *username, const char *password);
PJSIPX_API pj_status_t pjsua_add_turn_creds_into_turn_config(pjsua_acc_id acc_id, int enable,
                                                            const std::string &url, const std::string &username,
                                                            const std::string &password);
// Whether the next outgoing calls of the account offer DTLS keying (true) or
// SDES keying (false) first. PJ_ENOTFOUND for an unknown account.
PJSIPX_API pj_status_t pjsua_prefer_srtp_keying(pjsua_acc_id acc_id, pj_bool_t prefer_dtls);

//------------------------------------------------------------------------------
// pjsua2.

namespace pjsipx {
class EndpointCore;
class AccountCore;
class CallCore;
}  // namespace pjsipx

namespace pj {

using std::string;
typedef std::vector<std::string> StringVector;
typedef std::vector<int> IntVector;
typedef std::string SocketAddress;
typedef int TransportId;

// A failure of the stack.
struct PJSIPX_API Error {
    pj_status_t status = PJ_SUCCESS;
    string title;   // the operation that failed
    string reason;  // what went wrong
    string srcFile;
    int srcLine = 0;

    Error() = default;
    Error(pj_status_t status, const string &title, const string &reason, const string &srcFile = "",
          int srcLine = 0);
    // "<title> error: <reason>"; multi-line adds the status and the place.
    string info(bool multi_line = false) const;
};

struct TimeVal {
    long sec = 0;
    long msec = 0;
};

struct Version {
    int major = 0;
    int minor = 0;
    int rev = 0;
    string suffix;
    string full;
    unsigned numeric = 0;
};

//--- Logging.

struct LogEntry {
    int level = 0;
    string msg;
    long threadId = 0;
    string threadName;
};

class PJSIPX_API LogWriter {
public:
    virtual ~LogWriter();
    virtual void write(const LogEntry &entry) = 0;
};

struct LogConfig {
    unsigned msgLogging = 1;  // log every SIP message sent and received
    unsigned level = 5;       // lines up to this level reach the writer
    unsigned consoleLevel = 4;  // lines up to this level reach standard error when there is no writer
    unsigned decor = PJ_LOG_HAS_SENDER | PJ_LOG_HAS_TIME | PJ_LOG_HAS_MICRO_SEC | PJ_LOG_HAS_NEWLINE |
                     PJ_LOG_HAS_SPACE | PJ_LOG_HAS_THREAD_SWC | PJ_LOG_HAS_INDENT;
    string filename;
    unsigned fileFlags = 0;
    // Receives the log; the endpoint deletes it when the library is destroyed.
    LogWriter *writer = nullptr;
};

//--- Endpoint configuration.

struct UaConfig {
    unsigned maxCalls = 4;
    unsigned threadCnt = 1;  // the stack thread (only 1 is taken)
    bool mainThreadOnly = false;
    StringVector nameserver;  // DNS servers ("address" or "address:port"); none: the system's
    StringVector outboundProxies;
    string userAgent;  // User-Agent and Server header; empty: the stack's own name
    StringVector stunServer;
    bool stunIgnoreFailure = true;
    bool mwiUnsolicitedEnabled = true;
};

struct MediaConfig {
    unsigned clockRate = 16000;     // conference bridge rate
    unsigned sndClockRate = 0;      // sound device rate; 0: the bridge's
    unsigned channelCount = 1;
    unsigned audioFramePtime = 20;  // ms
    unsigned maxMediaPorts = 254;
    bool hasIoqueue = true;
    unsigned threadCnt = 1;
    unsigned quality = 8;
    unsigned ptime = 0;
    bool noVad = false;
    unsigned ilbcMode = 30;
    unsigned txDropPct = 0;
    unsigned rxDropPct = 0;
    unsigned ecOptions = 0;
    unsigned ecTailLen = 200;  // ms; 0: no echo canceller (none is built)
    unsigned sndRecLatency = 100;
    unsigned sndPlayLatency = 140;
    int jbInit = -1;    // jitter buffer prefetch, ms; -1: default (40)
    int jbMinPre = -1;
    int jbMaxPre = -1;
    int jbMax = -1;     // ms; -1: default (500)
    int sndAutoCloseTime = 1;  // seconds a sound device stays open unused; -1: never closed
    bool vidPreviewEnableNative = true;
};

struct EpConfig {
    UaConfig uaConfig;
    LogConfig logConfig;
    MediaConfig medConfig;
};

//--- Transports.

enum pjsip_ssl_method {
    PJSIP_SSL_UNSPECIFIED_METHOD = 0,
    PJSIP_TLSV1_METHOD = 31,
    PJSIP_TLSV1_2_METHOD = 33,
    PJSIP_SSLV23_METHOD = 23,
};

struct TlsConfig {
    // Trusted CA certificates: a PEM file, or a folder of them (hashed names,
    // as `openssl rehash` writes).
    string CaListFile;
    string certFile;     // this side's certificate (PEM), for accepted connections
    string privKeyFile;  // its key (PEM)
    string password;
    string CaBuf;
    string certBuf;
    string privKeyBuf;
    pjsip_ssl_method method = PJSIP_SSL_UNSPECIFIED_METHOD;
    unsigned proto = 0;
    IntVector ciphers;
    // Outgoing connections: the server's certificate must chain to a trusted
    // CA and name the dialled host (or IP address).
    bool verifyServer = false;
    bool verifyClient = false;
    bool requireClientCert = false;
    unsigned msecTimeout = 0;
    pj_qos_type qosType = PJ_QOS_TYPE_BEST_EFFORT;
};

struct TransportConfig {
    unsigned port = 0;  // 0: any free port
    unsigned portRange = 0;
    string publicAddress;
    // Local address to bind; empty: the setting "persist.pjsipx.bound_address",
    // and when that is empty too, every address.
    string boundAddress;
    TlsConfig tlsConfig;
    pj_qos_type qosType = PJ_QOS_TYPE_BEST_EFFORT;
};

struct TransportInfo {
    TransportId id = -1;
    pjsip_transport_type_e type = PJSIP_TRANSPORT_UNSPECIFIED;
    string typeName;  // "UDP", "TCP", "TLS", "UDP6", ...
    string info;
    unsigned flags = 0;
    SocketAddress localAddress;  // "address:port" ("[address]:port" for IPv6)
    SocketAddress localName;
    unsigned usageCount = 0;
};

//--- Codecs and sound devices.

struct CodecInfo {
    string codecId;  // "opus/48000/2"
    pj_uint8_t priority = 0;
    string desc;
};
typedef std::vector<CodecInfo> CodecInfoVector2;

class PJSIPX_API Media {
public:
    virtual ~Media();
    pjmedia_type getType() const { return type; }

protected:
    explicit Media(pjmedia_type type) : type(type) {}

private:
    pjmedia_type type;
};

// A port of the conference bridge: a call's audio or the sound device.
// Transmitting from A to B feeds what A produces into what B consumes.
class PJSIPX_API AudioMedia : public Media {
public:
    AudioMedia();
    ~AudioMedia() override;
    int getPortId() const { return id; }
    void startTransmit(const AudioMedia &sink) const;
    void stopTransmit(const AudioMedia &sink) const;
    // Level of what this port puts into the bridge (1.0 unchanged, 0 silent).
    void adjustRxLevel(float level);
    // Level of what the bridge gives this port: for a call, the audio sent to
    // the remote party.
    void adjustTxLevel(float level);
    float getRxLevel() const;
    float getTxLevel() const;
    static AudioMedia *typecastFromMedia(Media *media);

protected:
    int id = PJSUA_INVALID_ID;
    friend class AudDevManager;
    friend class pjsipx::EndpointCore;
    friend class pjsipx::CallCore;
};

struct AudioDevInfo {
    string name;
    unsigned inputCount = 0;
    unsigned outputCount = 0;
    unsigned defaultSamplesPerSec = 0;
    string driver;
    unsigned caps = 0;
    unsigned routes = 0;
};
typedef std::vector<AudioDevInfo> AudioDevInfoVector2;

enum {
    PJMEDIA_AUD_DEFAULT_CAPTURE_DEV = -1,
    PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV = -2,
    PJSUA_SND_NULL_DEV = -99,
};

// The sound devices: 0 "null"/"null" (silence in, nothing out), 1 "wav"/
// "capture" (reads the capture file, looping), 2 "wav"/"playback" (writes
// the playback file). The device in use opens when the bridge first
// connects to it and closes once nothing has been connected to it for the
// auto-close time.
class PJSIPX_API AudDevManager {
public:
    int getCaptureDev() const;
    AudioMedia &getCaptureDevMedia();
    int getPlaybackDev() const;
    AudioMedia &getPlaybackDevMedia();
    void setCaptureDev(int capture_dev) const;
    void setPlaybackDev(int playback_dev) const;
    void setNullDev();
    AudioDevInfoVector2 enumDev2() const;
    unsigned getDevCount() const;
    AudioDevInfo getDevInfo(int id) const;
    // The index of a device; PJMEDIA_EAUD_NODEV when there is none.
    int lookupDev(const string &drv_name, const string &dev_name) const;
    void refreshDevs();

private:
    friend class Endpoint;
    AudDevManager();
    AudioMedia devMedia;
};

class Account;
class Call;

// The library. One endpoint at a time (`instance()`).
class PJSIPX_API Endpoint {
public:
    Endpoint();
    virtual ~Endpoint();
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    static Endpoint &instance();

    Version libVersion() const;
    // Starts the stack thread.
    void libCreate();
    void libInit(const EpConfig &prmEpConfig);
    void libStart();
    // Hangs every call up and unregisters every account (see the flags),
    // then stops the stack. The endpoint may be created again afterwards.
    void libDestroy(unsigned prmFlags = 0);
    // The stack's state: 0 none, 1 created, 2 initialised, 3 started, 4 closing.
    int libGetState() const;

    TransportId transportCreate(pjsip_transport_type_e type, const TransportConfig &cfg);
    IntVector transportEnum() const;
    TransportInfo transportGetInfo(TransportId id) const;
    void transportClose(TransportId id);

    void hangupAllCalls();

    CodecInfoVector2 codecEnum2() const;
    // `codec_id` is a prefix of codec ids ("opus"); priority 0 disables.
    void codecSetPriority(const string &codec_id, pj_uint8_t priority);

    AudDevManager &audDevManager();

private:
    friend class pjsipx::EndpointCore;
    std::unique_ptr<pjsipx::EndpointCore> core;
    AudDevManager devManager;
};

//--- SIP headers and messages of the pjsua2 layer.

struct PJSIPX_API SipHeader {
    string hName;
    string hValue;
    // Name and value of a header as it prints.
    void fromPj(const pjsip_hdr *hdr);
};
typedef std::vector<SipHeader> SipHeaderVector;

struct SipMediaType {
    string type;
    string subType;
};

struct SipTxOption {
    // Request-URI of the request (the To header keeps the destination).
    string targetUri;
    SipHeaderVector headers;  // extra headers, in order
    string contentType;
    string msgBody;
    bool isEmpty() const { return targetUri.empty() && headers.empty() && contentType.empty() && msgBody.empty(); }
};

struct SipRxData {
    string info;
    string wholeMsg;
    SocketAddress srcAddress;
    void *pjRxData = nullptr;  // pjsip_rx_data*, valid during the callback
};

struct SipTxData {
    string info;
    string wholeMsg;
    SocketAddress dstAddress;
    void *pjTxData = nullptr;  // pjsip_tx_data*, valid during the callback
};

struct SipTransaction {
    pjsip_role_e role = PJSIP_ROLE_UAC;
    string method;
    int statusCode = 0;
    string statusText;
    pjsip_tsx_state_e state = PJSIP_TSX_STATE_NULL;
    SipTxData lastTx;
    void *pjTransaction = nullptr;
};

struct TsxStateEventSrc {
    SipRxData rdata;
    SipTxData tdata;
    pj_status_t status = PJ_SUCCESS;
};

struct TsxStateEvent {
    TsxStateEventSrc src;
    SipTransaction tsx;
    pjsip_tsx_state_e prevState = PJSIP_TSX_STATE_NULL;
    pjsip_event_id_e type = PJSIP_EVENT_UNKNOWN;
};

struct RxMsgEvent {
    SipRxData rdata;
};

struct TxMsgEvent {
    SipTxData tdata;
};

struct SipEventBody {
    TsxStateEvent tsxState;
    TxMsgEvent txMsg;
    RxMsgEvent rxMsg;
};

struct SipEvent {
    pjsip_event_id_e type = PJSIP_EVENT_UNKNOWN;
    SipEventBody body;
    void *pjEvent = nullptr;  // pjsip_event*, valid during the callback
};

//--- Accounts.

enum { PJSUA_REG_RETRY_INTERVAL = 300 };

struct AuthCredInfo {
    string scheme = "digest";
    string realm = "*";
    string username;
    int dataType = 0;  // 0: plain password
    string data;
    AuthCredInfo() = default;
    AuthCredInfo(const string &scheme, const string &realm, const string &user_name, int data_type,
                 const string &data)
        : scheme(scheme), realm(realm), username(user_name), dataType(data_type), data(data) {}
};
typedef std::vector<AuthCredInfo> AuthCredInfoVector;

struct AccountRegConfig {
    string registrarUri;  // empty: the account does not register
    bool registerOnAdd = true;
    SipHeaderVector headers;  // extra headers of every REGISTER
    string contactParams;
    string contactUriParams;
    unsigned timeoutSec = 300;  // the Expires asked for
    // Seconds before a failed registration is tried again; 0: never.
    unsigned retryIntervalSec = PJSUA_REG_RETRY_INTERVAL;
    // The first retry after a failure on a registration that had succeeded; 0: retryIntervalSec.
    unsigned firstRetryIntervalSec = 0;
    // Up to this many seconds are added to or taken from each retry interval.
    unsigned randomRetryIntervalSec = 10;
    // A registration is renewed this long before it expires.
    unsigned delayBeforeRefreshSec = 5;
    bool dropCallsOnFail = false;
    unsigned unregWaitMsec = 4000;
    unsigned proxyUse = 3;
};

struct AccountSipConfig {
    AuthCredInfoVector authCreds;
    StringVector proxies;  // outbound proxies, in order (the first one is used)
    string contactForced;
    string contactParams;
    string contactUriParams;
    bool authInitialEmpty = false;
    string authInitialAlgorithm;
    TransportId transportId = PJSUA_INVALID_ID;
};

struct AccountCallConfig {
    int holdType = 0;
    int prackUse = 0;
    pjsua_sip_timer_use timerUse = PJSUA_SIP_TIMER_OPTIONAL;
    unsigned timerMinSESec = 90;         // Min-SE
    unsigned timerSessExpiresSec = 1800;  // Session-Expires asked for
};

struct AccountPresConfig {
    SipHeaderVector headers;
    bool publishEnabled = false;
};

struct AccountMwiConfig {
    bool enabled = false;
    unsigned expirationSec = 3600;
};

struct AccountNatConfig {
    pjsua_stun_use sipStunUse = PJSUA_STUN_USE_DEFAULT;
    pjsua_stun_use mediaStunUse = PJSUA_STUN_USE_DEFAULT;
    bool iceEnabled = false;
    int iceMaxHostCands = -1;  // -1: every host candidate; 0: none (relay only)
    bool iceAggressiveNomination = true;
    unsigned iceNominatedCheckDelayMsec = 400;
    int iceWaitNominationTimeoutMsec = 10000;
    bool iceNoRtcp = false;
    bool iceAlwaysUpdate = true;
    bool turnEnabled = false;
    string turnServer;  // "host[:port]"
    int turnConnType = 17;  // UDP
    string turnUserName;
    int turnPasswordType = 0;
    string turnPassword;
    int contactRewriteUse = 1;
    int contactRewriteMethod = 2;
    int contactUseSrcPort = 1;
    int viaRewriteUse = 1;
    int sdpNatRewriteUse = 0;
    int sipOutboundUse = 1;  // the Contact of REGISTER carries +sip.instance and reg-id
    string sipOutboundInstanceId;
    string sipOutboundRegId;
    unsigned udpKaIntervalSec = 15;
    string udpKaData = "\r\n";
};

struct SrtpCrypto {
    string key;
    string name;
    unsigned flags = 0;
};

struct SrtpOpt {
    std::vector<SrtpCrypto> cryptos;  // empty: every suite of the stack
    IntVector keyings;  // pjmedia_srtp_keying_method, in order of preference; empty: SDES, then DTLS
};

struct AccountMediaConfig {
    TransportConfig transportConfig;  // port: first RTP port tried (0: any)
    bool lockCodecEnabled = true;
    bool streamKaEnabled = false;
    pjmedia_srtp_use srtpUse = PJMEDIA_SRTP_DISABLED;
    // 0: SRTP whatever the signalling; 1: SRTP only when the signalling goes
    // over TLS; 2: SRTP only when it is secure end to end (a "sips:" URI).
    int srtpSecureSignaling = 1;
    SrtpOpt srtpOpt;
    int ipv6Use = 0;
    bool rtcpMuxEnabled = false;  // offer and accept RTCP on the RTP port
};

struct AccountConfig {
    int priority = 0;
    string idUri;
    AccountRegConfig regConfig;
    AccountSipConfig sipConfig;
    AccountCallConfig callConfig;
    AccountPresConfig presConfig;
    AccountMwiConfig mwiConfig;
    AccountNatConfig natConfig;
    AccountMediaConfig mediaConfig;
};

struct AccountInfo {
    pjsua_acc_id id = PJSUA_INVALID_ID;
    bool isDefault = false;
    string uri;
    bool regIsConfigured = false;
    bool regIsActive = false;
    int regExpiresSec = 0;
    pjsip_status_code regStatus = PJSIP_SC_NULL;
    string regStatusText;
    pj_status_t regLastErr = PJ_SUCCESS;
};

struct OnIncomingCallParam {
    int callId = PJSUA_INVALID_ID;
    SipRxData rdata;
};

struct OnRegStartedParam {
    bool renew = true;
};

// A registration's outcome: `code` the registrar's answer (or 408/503 made
// here for a time-out or a transport failure), 200 with expiration 0 when an
// unregistration succeeded.
struct OnRegStateParam {
    pj_status_t status = PJ_SUCCESS;
    pjsip_status_code code = PJSIP_SC_NULL;
    string reason;
    SipRxData rdata;
    int expiration = 0;
};

class PJSIPX_API Account {
public:
    Account();
    virtual ~Account();
    Account(const Account &) = delete;
    Account &operator=(const Account &) = delete;

    void create(const AccountConfig &cfg, bool make_default = false);
    void modify(const AccountConfig &cfg);
    bool isValid() const;
    void setDefault();
    bool isDefault() const;
    int getId() const;
    static Account *lookup(int acc_id);
    AccountInfo getInfo() const;
    // Registers (or renews at once) when true, unregisters when false.
    void setRegistration(bool renew);
    // The extra headers of every later REGISTER (refreshes too), replacing
    // those of the configuration.
    void updateRegHeaders(const SipHeaderVector &headers);
    // Unregisters and removes the account from the stack.
    void shutdown();

    virtual void onIncomingCall(OnIncomingCallParam &prm) {}
    virtual void onRegStarted(OnRegStartedParam &prm) {}
    virtual void onRegState(OnRegStateParam &prm) {}

private:
    friend class Call;
    friend class pjsipx::AccountCore;
    friend class pjsipx::EndpointCore;
    std::shared_ptr<pjsipx::AccountCore> core;
};

//--- Calls.

struct CallSetting {
    unsigned flag = 0;
    unsigned reqKeyframeMethod = 0;
    unsigned audioCount = 1;
    unsigned videoCount = 0;
    explicit CallSetting(bool useDefaultValues = false) {}
};

struct CallOpParam {
    CallSetting opt;
    // Answer: 1xx sends a provisional answer, 2xx accepts, 3xx-6xx refuses
    // (0: 200). Hang-up of an unanswered incoming call: its answer (0: 603).
    pjsip_status_code statusCode = PJSIP_SC_NULL;
    string reason;
    unsigned options = 0;
    SipTxOption txOption;
    explicit CallOpParam(bool useDefaultCallSetting = false) : opt(useDefaultCallSetting) {}
};

struct CallMediaInfo {
    unsigned index = 0;
    pjmedia_type type = PJMEDIA_TYPE_NONE;
    pjmedia_dir dir = PJMEDIA_DIR_NONE;
    pjsua_call_media_status status = PJSUA_CALL_MEDIA_NONE;
    int audioConfSlot = PJSUA_INVALID_ID;
};
typedef std::vector<CallMediaInfo> CallMediaInfoVector;

struct CallInfo {
    pjsua_call_id id = PJSUA_INVALID_ID;
    pjsip_role_e role = PJSIP_ROLE_UAC;
    pjsua_acc_id accId = PJSUA_INVALID_ID;
    string localUri;
    string localContact;
    string remoteUri;
    string remoteContact;
    string callIdString;  // the SIP Call-ID
    CallSetting setting;
    pjsip_inv_state state = PJSIP_INV_STATE_NULL;
    string stateText;  // "NULL", "CALLING", "INCOMING", "EARLY", "CONNECTING", "CONFIRMED", "DISCONNCTD"
    pjsip_status_code lastStatusCode = PJSIP_SC_NULL;
    string lastReason;
    CallMediaInfoVector media;
    CallMediaInfoVector provMedia;
    TimeVal connectDuration;
    TimeVal totalDuration;
    bool remOfferer = false;
    unsigned remAudioCount = 0;
    unsigned remVideoCount = 0;
};

struct MathStat {
    int n = 0;
    int max = 0;
    int min = 0;
    int last = 0;
    int mean = 0;
};

// One direction of a stream. Besides the stock counters: `rtcpPkt`, the
// RTCP packets of that direction (for the receive direction, those that
// arrived from the remote side), and the codec delays of the direction in
// microseconds (encode and packetization delays in the transmit direction,
// depacketization and decode delays in the receive direction).
struct RtcpStreamStat {
    TimeVal update;
    unsigned updateCount = 0;
    unsigned pkt = 0;
    unsigned bytes = 0;  // payload bytes
    unsigned discard = 0;
    unsigned loss = 0;
    unsigned reorder = 0;
    unsigned dup = 0;
    MathStat lossPeriodUsec;
    MathStat jitterUsec;
    unsigned rtcpPkt = 0;
    MathStat encodeDelayUsec;
    MathStat packetizationDelayUsec;
    MathStat depacketizationDelayUsec;
    MathStat decodeDelayUsec;
};

struct RtcpStat {
    TimeVal start;
    RtcpStreamStat txStat;
    RtcpStreamStat rxStat;
    MathStat rttUsec;
};

struct JbufState {
    unsigned frameSize = 0;    // bytes of a decoded frame
    unsigned minPrefetch = 0;  // frames
    unsigned maxPrefetch = 0;
    unsigned burst = 0;
    unsigned prefetch = 0;
    unsigned size = 0;  // frames held now
    unsigned avgDelayMsec = 0;
    unsigned minDelayMsec = 0;
    unsigned maxDelayMsec = 0;
    unsigned devDelayMsec = 0;
    unsigned avgBurst = 0;
    unsigned lost = 0;
    unsigned discard = 0;
    unsigned empty = 0;
};

struct StreamStat {
    RtcpStat rtcp;
    JbufState jbuf;
};

struct OnCallStateParam {
    SipEvent e;
};

struct OnCallTsxStateParam {
    SipEvent e;
};

struct OnCallMediaStateParam {};

struct OnCallMediaTransportStateParam {
    unsigned medIdx = 0;
    pjsua_med_tp_st state = PJSUA_MED_TP_NULL;
    pj_status_t status = PJ_SUCCESS;
    int sipErrorCode = 0;
};

struct OnDtmfDigitParam {
    pjsua_dtmf_method method = PJSUA_DTMF_METHOD_RFC2833;
    string digit;
    unsigned duration = 0;  // ms; 0 when not known
};

struct OnCallRedirectedParam {
    string targetUri;
    SipEvent e;
};

// A SIP INFO request that arrived within the call.
struct OnCallSipInfoParam {
    string contentType;  // "type/subtype" and parameters, as received
    string body;
    SipRxData rdata;
};

// The answer to an INFO request this call sent.
struct OnCallSipInfoResponseParam {
    int statusCode = 0;  // 408 or 503 made here for a time-out or a transport failure
    string reason;
    int cseq = 0;  // CSeq number of the INFO request
    string contentType;  // content type of the INFO request
};

// ICE negotiation of the call has ended.
struct OnIceCompleteParam {
    bool success = false;
    pj_status_t status = PJ_SUCCESS;
};

class PJSIPX_API Call {
public:
    // A call on `acc`: a new one (call_id PJSUA_INVALID_ID, placed with
    // makeCall), or the incoming call of that id (from onIncomingCall).
    Call(Account &acc, int call_id = PJSUA_INVALID_ID);
    virtual ~Call();
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    CallInfo getInfo() const;
    bool isActive() const;
    int getId() const;
    static Call *lookup(int call_id);
    bool hasMedia() const;
    // The call's media of that index (owned by the call), or null.
    Media *getMedia(unsigned med_idx) const;
    AudioMedia getAudioMedia(int med_idx) const;

    void makeCall(const string &dst_uri, const CallOpParam &prm);
    void answer(const CallOpParam &prm);
    // Refuses an unanswered incoming call with prm.statusCode (0: 603),
    // cancels an unanswered outgoing one, ends an answered one with BYE.
    void hangup(const CallOpParam &prm);
    // Telephone events (RFC 4733) on the media stream.
    void dialDtmf(const string &digits);
    // Sends `digits` in one SIP INFO request of the call `callId` (this
    // call's id) with content type "application/dtmf-relay" and the body
    // "Signal=<digits>\r\nDuration=<durationMsec>\r\n".
    void sendDTMFinInfo(int callId, const string &digits, int durationMsec);
    // Whether the negotiated media of that index carries telephone events.
    bool supportsDtmfOverMedia(int callMediaId) const;
    StreamStat getStreamStat(unsigned med_idx) const;
    string dump(bool with_media, const string indent);

    virtual void onCallState(OnCallStateParam &prm) {}
    virtual void onCallTsxState(OnCallTsxStateParam &prm) {}
    virtual void onCallMediaState(OnCallMediaStateParam &prm) {}
    virtual void onCallMediaTransportState(OnCallMediaTransportStateParam &prm) {}
    virtual void onDtmfDigit(OnDtmfDigitParam &prm) {}
    virtual pjsip_redirect_op onCallRedirected(OnCallRedirectedParam &prm) { return PJSIP_REDIRECT_STOP; }
    // Its result answers the INFO: non-zero 200, zero 400. By default an INFO
    // carrying DTMF (reported through onDtmfDigit first) is answered 200 and
    // any other 400.
    virtual int onCallSipInfo(OnCallSipInfoParam &prm);
    virtual void onCallSipInfoResponse(OnCallSipInfoResponseParam &prm) {}
    virtual void onIceComplete(OnIceCompleteParam &prm) {}


protected:
    // Stops this object's callbacks: once it returns none runs on another
    // thread and none will start (one running on the calling thread, the
    // stack's own, is the caller's). A derived class calls it first in its
    // destructor, so that no callback meets its members half destroyed.
    void stopCallbacks();
private:
    friend class pjsipx::CallCore;
    friend class pjsipx::EndpointCore;
    std::shared_ptr<pjsipx::CallCore> core;
    Account &account;
};

}  // namespace pj

#endif
