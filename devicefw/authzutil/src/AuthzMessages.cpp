/*
 * Turns the message objects into protobuf bytes and back. To serialize, an object copies its
 * fields into a generated message, which writes the bytes; three of the responses build that
 * message in newProtobuf(), so callers can also have it unencoded. To parse, decode() first fills
 * a separate message, and only if that succeeds are the members overwritten, so bad input leaves
 * an object as it was. The generated classes mostly bear the same names as the ones here and are
 * told apart by the pb prefix.
 */
#include "dreml/AuthzMessages.h"

#include "AccessTokenRequest.pb.h"
#include "AccessTokenResponse.pb.h"
#include "AuthZInitResponse.pb.h"
#include "DeregisterCallbacksRequest.pb.h"
#include "PolicyRequest.pb.h"
#include "PolicyResponse.pb.h"
#include "ProofOfGroupMembershipTokenRequest.pb.h"
#include "ProofOfGroupMembershipTokenResponse.pb.h"
#include "RefreshAuthResourcesRequest.pb.h"

namespace devicefw {
namespace dreml {

namespace pb = types::protobuf;

namespace {

// Null means the bytes are no valid encoding of Message. Empty input is not such a case: it holds
// no fields, which protobuf accepts unless the message has required ones, and then gives default
// values.
template <typename Message>
std::unique_ptr<Message> decode(const std::string& in) {
    auto message = std::make_unique<Message>();
    // The move is needed because the conditional expression creates a new pointer, and a
    // unique_ptr cannot be copied into it.
    return message->ParseFromString(in) ? std::move(message) : nullptr;
}

::port::dreml::DremlStatus statusOf(int32_t number) { return static_cast<::port::dreml::DremlStatus>(number); }

}  // namespace

namespace authorization {

// Taken by value and moved, so a caller passing a temporary pays for no copy of the text.
AccessTokenRequest::AccessTokenRequest(std::string localClientId, std::string roleId)
        : mLocalClientId(std::move(localClientId)), mRoleId(std::move(roleId)) {}

// The message is built anew from the members on each call, so serializing changes nothing in the
// object and can be repeated.
bool AccessTokenRequest::serialize(std::string& out) const {
    pb::AccessTokenRequest message;
    message.set_localclientid(mLocalClientId);
    message.set_roleid(mRoleId);
    return message.SerializeToString(&out);
}

bool AccessTokenRequest::parse(const std::string& in) {
    auto message = decode<pb::AccessTokenRequest>(in);
    // Must come before the first assignment: it keeps the old client id from being paired with a
    // new role, or the reverse, when the input is bad.
    if (!message) return false;
    mLocalClientId = message->localclientid();
    mRoleId = message->roleid();
    return true;
}

AccessTokenResponse::AccessTokenResponse(DremlStatus status, std::string accessToken)
        : mStatus(status), mAccessToken(std::move(accessToken)) {}

std::unique_ptr<pb::AccessTokenResponse> AccessTokenResponse::newProtobuf() const {
    auto message = std::make_unique<pb::AccessTokenResponse>();
    // The status goes in as its plain number, which statusOf() casts back in parse().
    message->set_status(mStatus);
    message->set_accesstoken(mAccessToken);
    return message;
}

// The temporary message lives until the whole expression has been evaluated, long enough for its
// bytes to be written into out.
bool AccessTokenResponse::serialize(std::string& out) const { return newProtobuf()->SerializeToString(&out); }

bool AccessTokenResponse::parse(const std::string& in) {
    auto message = decode<pb::AccessTokenResponse>(in);
    if (!message) return false;
    // The number is cast without a check, so one that DremlStatus has no name for is kept and does
    // not make parse() fail.
    mStatus = statusOf(message->status());
    mAccessToken = message->accesstoken();
    return true;
}

DeregisterCallbacksRequest::DeregisterCallbacksRequest(std::string localClientId)
        : mLocalClientId(std::move(localClientId)) {}

bool DeregisterCallbacksRequest::serialize(std::string& out) const {
    pb::DeregisterCallbacksRequest message;
    message.set_localclientid(mLocalClientId);
    return message.SerializeToString(&out);
}

bool DeregisterCallbacksRequest::parse(const std::string& in) {
    auto message = decode<pb::DeregisterCallbacksRequest>(in);
    if (!message) return false;
    // Copies the text, as the decoded message is destroyed on return.
    mLocalClientId = message->localclientid();
    return true;
}

PolicyRequest::PolicyRequest(std::string localClientId, bool isClient)
        : mLocalClientId(std::move(localClientId)), mIsClient(isClient) {}

bool PolicyRequest::serialize(std::string& out) const {
    pb::PolicyRequest message;
    message.set_localclientid(mLocalClientId);
    message.set_isclient(mIsClient);
    return message.SerializeToString(&out);
}

// Both fields come from the same input: a flag absent from the bytes reads as the protobuf default
// and does not keep the value given at construction.
bool PolicyRequest::parse(const std::string& in) {
    auto message = decode<pb::PolicyRequest>(in);
    if (!message) return false;
    mLocalClientId = message->localclientid();
    mIsClient = message->isclient();
    return true;
}

PolicyResponse::PolicyResponse(DremlStatus status, std::string policy) : mStatus(status), mPolicy(std::move(policy)) {}

// The one place where the policy answer is put into protobuf form, so a field added here reaches
// serialize() too; parse() has to be extended separately.
std::unique_ptr<pb::PolicyResponse> PolicyResponse::newProtobuf() const {
    auto message = std::make_unique<pb::PolicyResponse>();
    message->set_status(mStatus);
    message->set_policy(mPolicy);
    return message;
}

bool PolicyResponse::serialize(std::string& out) const { return newProtobuf()->SerializeToString(&out); }

// True says only that the message was decoded. Whether the request succeeded is in the status,
// which may tell of a failure.
bool PolicyResponse::parse(const std::string& in) {
    auto message = decode<pb::PolicyResponse>(in);
    if (!message) return false;
    mStatus = statusOf(message->status());
    mPolicy = message->policy();
    return true;
}

ProofOfGroupMembershipTokenRequest::ProofOfGroupMembershipTokenRequest(std::string localClientId,
                                                                       std::string authzGroupId,
                                                                       uint32_t iterationCounter)
        : mLocalClientId(std::move(localClientId)),
          mAuthzGroupId(std::move(authzGroupId)),
          mIterationCounter(iterationCounter) {}

// The three fields must match those read in parse() below; one left out here would arrive as its
// default, such as counter 0, without an error.
bool ProofOfGroupMembershipTokenRequest::serialize(std::string& out) const {
    pb::ProofOfGroupMembershipTokenRequest message;
    message.set_localclientid(mLocalClientId);
    message.set_authzgroupid(mAuthzGroupId);
    message.set_iterationcounter(mIterationCounter);
    return message.SerializeToString(&out);
}

bool ProofOfGroupMembershipTokenRequest::parse(const std::string& in) {
    auto message = decode<pb::ProofOfGroupMembershipTokenRequest>(in);
    if (!message) return false;
    mLocalClientId = message->localclientid();
    mAuthzGroupId = message->authzgroupid();
    // Taken over without a range check, so 0 and 4294967295 pass alike.
    mIterationCounter = message->iterationcounter();
    return true;
}

ProofOfGroupMembershipTokenResponse::ProofOfGroupMembershipTokenResponse(DremlStatus status, std::string token)
        : mStatus(status), mToken(std::move(token)) {}

// Ownership passes to the caller; the object keeps its own token and can build further messages.
std::unique_ptr<pb::ProofOfGroupMembershipTokenResponse> ProofOfGroupMembershipTokenResponse::newProtobuf() const {
    auto message = std::make_unique<pb::ProofOfGroupMembershipTokenResponse>();
    message->set_status(mStatus);
    message->set_proofofgroupmembershiptoken(mToken);
    return message;
}

bool ProofOfGroupMembershipTokenResponse::serialize(std::string& out) const {
    return newProtobuf()->SerializeToString(&out);
}

// A second parse() on the same object replaces status and token together, so nothing of the
// earlier answer remains.
bool ProofOfGroupMembershipTokenResponse::parse(const std::string& in) {
    auto message = decode<pb::ProofOfGroupMembershipTokenResponse>(in);
    if (!message) return false;
    mStatus = statusOf(message->status());
    mToken = message->proofofgroupmembershiptoken();
    return true;
}

RefreshAuthResourcesRequest::RefreshAuthResourcesRequest(std::string localClientId)
        : mLocalClientId(std::move(localClientId)) {}

bool RefreshAuthResourcesRequest::serialize(std::string& out) const {
    pb::RefreshAuthResourcesRequest message;
    message.set_localclientid(mLocalClientId);
    return message.SerializeToString(&out);
}

// On false the id from the constructor is still in place, so the result must be looked at before
// getLocalClientId() is used.
bool RefreshAuthResourcesRequest::parse(const std::string& in) {
    auto message = decode<pb::RefreshAuthResourcesRequest>(in);
    if (!message) return false;
    mLocalClientId = message->localclientid();
    return true;
}

}  // namespace authorization

AuthZInitResponse::AuthZInitResponse(::port::dreml::DremlStatus status) : mStatus(status) {}

// Fills a local message, as this response has no newProtobuf().
bool AuthZInitResponse::serialize(std::string& out) const {
    pb::AuthZInitResponse message;
    message.set_status(mStatus);
    return message.SerializeToString(&out);
}

// After a failure getStatus() still gives the constructor's value: an object built with
// DREML_STATUS_OK goes on saying so, and only the false returned here shows that nothing was
// received.
bool AuthZInitResponse::parse(const std::string& in) {
    auto message = decode<pb::AuthZInitResponse>(in);
    if (!message) return false;
    mStatus = statusOf(message->status());
    return true;
}

}  // namespace dreml
}  // namespace devicefw
