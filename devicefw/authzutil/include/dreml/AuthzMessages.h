/* The authorization service's messages with its local clients: token and
 * policy requests and their answers, as value objects that encode and
 * decode themselves. No value is checked: any status, counter or text
 * passes through. */
#ifndef DREML_AUTHZ_MESSAGES_H
#define DREML_AUTHZ_MESSAGES_H

#include <cstdint>
#include <memory>
#include <string>

#include "dreml/Serializable.h"
#include "dremlauthzutil_export.h"
#include "port/dreml/DremlTypes.h"

namespace devicefw {
namespace dreml {

namespace types {
namespace protobuf {
// Declared only, so that this header does not pull in the generated protobuf headers. Code that
// takes a newProtobuf() result must include the generated header itself, since unique_ptr needs
// the full type to destroy the message.
class AccessTokenResponse;
class PolicyResponse;
class ProofOfGroupMembershipTokenResponse;
}  // namespace protobuf
}  // namespace types

namespace authorization {

using ::port::dreml::DremlStatus;

// There is no default constructor, so a receiver builds the object with placeholder values and
// then calls parse(), which replaces both on success and neither on failure.
class DREMLAUTHZUTIL_EXPORT AccessTokenRequest : public Serializable {
public:
    AccessTokenRequest(std::string localClientId, std::string roleId);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::string getLocalClientId() const { return mLocalClientId; }
    std::string getRoleId() const { return mRoleId; }

private:
    std::string mLocalClientId;
    std::string mRoleId;
};

// Status and token are independent: a failing status does not clear the token, and an empty token
// does not change the status.
class DREMLAUTHZUTIL_EXPORT AccessTokenResponse : public Serializable {
public:
    AccessTokenResponse(DremlStatus status, std::string accessToken);
    // Replaces whatever out held; the result tells whether the encoding succeeded.
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    // Makes a new message on each call, owned by the caller and holding copies of the fields, so
    // later changes on either side do not reach the other.
    std::unique_ptr<types::protobuf::AccessTokenResponse> newProtobuf() const;
    DremlStatus getStatus() const { return mStatus; }
    std::string getAccessToken() const { return mAccessToken; }

private:
    DremlStatus mStatus;
    std::string mAccessToken;
};

// Has the same single field as RefreshAuthResourcesRequest. The encoded bytes do not name their
// type, so the receiver must know by other means which class to parse them with.
class DREMLAUTHZUTIL_EXPORT DeregisterCallbacksRequest : public Serializable {
public:
    explicit DeregisterCallbacksRequest(std::string localClientId);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::string getLocalClientId() const { return mLocalClientId; }

private:
    std::string mLocalClientId;
};

// isClient travels beside the id as a separate flag; neither is derived from the other.
class DREMLAUTHZUTIL_EXPORT PolicyRequest : public Serializable {
public:
    PolicyRequest(std::string localClientId, bool isClient);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::string getLocalClientId() const { return mLocalClientId; }
    bool isClient() const { return mIsClient; }

private:
    std::string mLocalClientId;
    bool mIsClient;
};

// The policy is carried as opaque text: it is not parsed here, so a malformed one still arrives
// with parse() returning true.
class DREMLAUTHZUTIL_EXPORT PolicyResponse : public Serializable {
public:
    PolicyResponse(DremlStatus status, std::string policy);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::unique_ptr<types::protobuf::PolicyResponse> newProtobuf() const;
    DremlStatus getStatus() const { return mStatus; }
    std::string getPolicy() const { return mPolicy; }

private:
    DremlStatus mStatus;
    std::string mPolicy;
};

// Names a group by its id and counter separately, where a token's audience joins them, as in g1/7.
class DREMLAUTHZUTIL_EXPORT ProofOfGroupMembershipTokenRequest : public Serializable {
public:
    ProofOfGroupMembershipTokenRequest(std::string localClientId, std::string authzGroupId, uint32_t iterationCounter);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::string getLocalClientId() const { return mLocalClientId; }
    std::string getAuthzGroupId() const { return mAuthzGroupId; }
    uint32_t getIterationCounter() const { return mIterationCounter; }

private:
    std::string mLocalClientId;
    std::string mAuthzGroupId;
    uint32_t mIterationCounter;
};

// The getter and the protobuf field use the long name for what the member calls mToken.
class DREMLAUTHZUTIL_EXPORT ProofOfGroupMembershipTokenResponse : public Serializable {
public:
    ProofOfGroupMembershipTokenResponse(DremlStatus status, std::string token);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::unique_ptr<types::protobuf::ProofOfGroupMembershipTokenResponse> newProtobuf() const;
    DremlStatus getStatus() const { return mStatus; }
    std::string getProofOfGroupMembershipToken() const { return mToken; }

private:
    DremlStatus mStatus;
    std::string mToken;
};

// Asks by client id alone, and no matching response class is declared here.
class DREMLAUTHZUTIL_EXPORT RefreshAuthResourcesRequest : public Serializable {
public:
    explicit RefreshAuthResourcesRequest(std::string localClientId);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    std::string getLocalClientId() const { return mLocalClientId; }

private:
    std::string mLocalClientId;
};

}  // namespace authorization

// Stands outside the authorization namespace, where the short name DremlStatus is declared, so the
// status type is spelt out in full.
class DREMLAUTHZUTIL_EXPORT AuthZInitResponse : public Serializable {
public:
    explicit AuthZInitResponse(::port::dreml::DremlStatus status);
    bool serialize(std::string& out) const override;
    bool parse(const std::string& in) override;
    ::port::dreml::DremlStatus getStatus() const { return mStatus; }

private:
    ::port::dreml::DremlStatus mStatus;
};

}  // namespace dreml
}  // namespace devicefw

#endif
