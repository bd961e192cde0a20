/* Secure streams of the cloud link's client context.
 *
 * The libwebsockets build on this system has no secure streams, so the
 * connectivity manager carries the few calls of that interface that its
 * users need, on plain libwebsockets client connections: streams are
 * created by type name from the context's built-in policy (acm.h), their
 * user object is allocated with the stream, and every callback runs on the
 * context's event-loop thread. Call these functions on that thread (from a
 * stream callback or an attach callback).
 *
 * User object: `user_alloc` bytes, zeroed; the stream handle is stored at
 * `handle_offset` and the creator's opaque pointer at
 * `opaque_user_data_offset`.
 *
 * HTTP streams: create -> CREATING; lws_ss_client_connect -> CONNECTING;
 * an answer -> CONNECTED, the body through rx (first piece flagged SOM,
 * last EOM), then QOS_ACK_REMOTE for a 2xx status, QOS_NACK_REMOTE for any
 * other, then DISCONNECTED. No connection -> UNREACHABLE then
 * ALL_RETRIES_FAILED (no retries); lws_ss_start_timeout expiry -> TIMEOUT.
 *
 * The system message stream "_lws_smd": CONNECTED follows creation;
 * lws_ss_request_tx asks tx for one message (8-byte big-endian class,
 * 8-byte big-endian timestamp, payload) and sends it; network-class
 * messages arrive through rx in the same form with SOM|EOM. */
#ifndef UJO_ACM_SS_H
#define UJO_ACM_SS_H

#include <libwebsockets.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stream states as the streams of this context number them. The
 * libwebsockets headers of this system name an older numbering (their
 * LWSSSCS_ values are one lower): compare states with these values. */
enum {
    ACM_SS_CREATING = 1,
    ACM_SS_DISCONNECTED = 2,
    ACM_SS_UNREACHABLE = 3,
    ACM_SS_AUTH_FAILED = 4,
    ACM_SS_CONNECTED = 5,
    ACM_SS_CONNECTING = 6,
    ACM_SS_DESTROYING = 7,
    ACM_SS_POLL = 8,
    ACM_SS_ALL_RETRIES_FAILED = 9,
    ACM_SS_QOS_ACK_REMOTE = 10,
    ACM_SS_QOS_NACK_REMOTE = 11,
    ACM_SS_QOS_ACK_LOCAL = 12,
    ACM_SS_QOS_NACK_LOCAL = 13,
    ACM_SS_TIMEOUT = 14,
};

/* The functions are those declared by <libwebsockets.h>
 * (lws-secure-streams.h); this context implements:
 *   lws_ss_create      0, or -1 for an unknown stream type, a bad argument
 *                      or a stream refused by its CREATING callback;
 *                      `seq_owner` and `ppayload_fmt` must be null.
 *   lws_ss_destroy
 *   lws_ss_to_user_object
 *   lws_ss_request_tx  0 (the transmission happens later), -1 null handle
 *   lws_ss_client_connect  0, or -1 (null handle, connection running)
 *   lws_ss_start_timeout   milliseconds; 0 disarms
 *   lws_ss_cancel_timeout
 *   lws_ss_state_name  the names of the numbers above
 * A callback returning LWSSSSRET_DESTROY_ME (-2) destroys the stream. */

#ifdef __cplusplus
}
#endif

#endif
