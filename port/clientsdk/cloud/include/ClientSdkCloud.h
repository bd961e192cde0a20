/* The voice-client SDK stand-in's connection library: every header of it,
 * and what it fixes of the link to the cloud.
 *
 * The link is HTTP/2 (libcurl's multi interface, over TLS with the server's
 * certificate and host name verified) to a gateway URL:
 *   - the downchannel: one long GET of DIRECTIVES_PATH; its answer is a
 *     multipart body of directives (JSON parts) and their attachments
 *     (parts with a "Content-ID"), pushed whenever the cloud has one;
 *   - events: one POST per message, to EVENTS_PATH, or to the gateway plus
 *     the message's URI path extension when it has one; the body is
 *     multipart/form-data: the part METADATA_PART (the message's JSON), then
 *     one part per attachment reader, named as the reader; the request's
 *     own headers go along; the answer may again carry directives;
 *   - the ping: a GET of PING_PATH after pingInterval; no answer within
 *     pingTimeout gives the link up (PING_TIMEDOUT);
 *   - every request carries "Authorization: Bearer <token>" of the auth
 *     delegate; a 403 calls the delegate's onAuthFailure.
 * A message's outcome (its one sendCompleted) follows responseCodeToStatus;
 * besides: no answer within the answer time-out TIMEDOUT, a reset stream
 * PROTOCOL_ERROR, not connected (or the link lost) NOT_CONNECTED, shut down
 * or disabled CANCELED.
 * After the downchannel is answered 200 the post-connect work runs (its
 * operations by ascending priority, sending on the new link); only then is
 * the connection CONNECTED.
 *
 * Namespaces picked where callers name none:
 *   orlinClientSDK::qvxCommon::utils::http2        the HTTP/2 request interfaces
 *   orlinClientSDK::qvxCommon::utils::libcurlUtils libcurl connection, options,
 *                                                  HttpPut, content fetchers
 *   orlinClientSDK::acl                            transport, router, connection
 *                                                  manager, post-connect
 *                                                  sequencer, synchronize-state
 *                                                  sender, scheduler, multipart
 *   orlinClientSDK::qvxCommon::sdkInterfaces       SpanTraceInterface
 * Configuration ("ozl"): "endpoint" (the gateway of the plain router
 * factory), "caFile" (trusted authorities, PEM), "clientCertificate" and
 * "clientKey" (PEM files, for the default options callback). */
#ifndef CLIENTSDK_CLIENT_SDK_CLOUD_H
#define CLIENTSDK_CLIENT_SDK_CLOUD_H

#include <chrono>

#include "ClientSdkCore.h"
#include "clientsdk/cloud/Attachments.h"
#include "clientsdk/cloud/ConnectionManager.h"
#include "clientsdk/cloud/Curl.h"
#include "clientsdk/cloud/HTTP2.h"
#include "clientsdk/cloud/Http.h"
#include "clientsdk/cloud/Multipart.h"
#include "clientsdk/cloud/PostConnect.h"
#include "clientsdk/cloud/Router.h"
#include "clientsdk/cloud/Scheduler.h"
#include "clientsdk/cloud/Status.h"
#include "clientsdk/cloud/Transport.h"

#endif
