/*
 * Checks the default ids of the signalling messages, their deletion through SignalingMessage, and
 * that a copy gets its own headers and plain fields while sharing the Sdp. The sharing is seen
 * through WatchedSdp, whose destructor sets a flag, so each test can tell exactly which release
 * dropped the last reference.
 */
#include <gtest/gtest.h>

#include "callcore/SignalingMessages.h"

namespace {

using namespace commsPackage::callCore;
using commsPackage::SharedPtr;

// An offer that says when its last reference went.
class WatchedSdp : public Sdp {
public:
    // The flag is kept by reference and written on destruction, so it must outlive the Sdp. The
    // tests declare it before the messages, which are then destroyed first.
    WatchedSdp(bool &gone) : Sdp("v=0\r\n"), m_gone(gone) {}
    ~WatchedSdp() override { m_gone = true; }

private:
    bool &m_gone;
};

TEST(SignalingMessages, EachKindCarriesItsIdAndRingingIsAPlainMessage) {
    EXPECT_EQ(CallMessage().messageId, 0);
    EXPECT_EQ(AcceptMessage().messageId, 1);
    EXPECT_EQ(SignalingMessage(RINGING).messageId, 2);
    EXPECT_EQ(EarlyMediaMessage().messageId, 3);
    EXPECT_FALSE(EarlyMediaMessage().sdp) << "reported without an offer";
    EXPECT_EQ(SdpMessage().messageId, 7);
    EXPECT_FALSE(SdpMessage().sdp) << "empty: a reset of the remote signalling";
    // Destroyed through the base, as receivers do.
    SignalingMessage *message = new AcceptMessage();
    EXPECT_EQ(message->messageId, ACCEPT);
    delete message;
}

TEST(SignalingMessages, SdpUpdateCopiesItsTypeAndSharesTheSdp) {
    bool gone = false;
    SdpMessage update;
    update.sdp = SharedPtr<Sdp>(new WatchedSdp(gone));
    update.sdpType = 2;
    SdpMessage *copy = new SdpMessage(update);
    EXPECT_EQ(copy->messageId, SDP);
    EXPECT_EQ(copy->sdpType, 2);
    EXPECT_EQ(copy->sdp.get(), update.sdp.get());
    update.sdp = SharedPtr<Sdp>();
    EXPECT_FALSE(gone) << "the copy holds its own reference";
    // The base pointer must still lead to the derived destructor: that one releases the copy's Sdp
    // reference, the last one left, and so turns gone true.
    delete static_cast<SignalingMessage *>(copy);
    EXPECT_TRUE(gone);
}

TEST(SignalingMessages, CopiesOwnTheirHeadersAndShareTheOffer) {
    bool gone = false;
    auto *original = new AcceptMessage();
    original->headers["Contact"] = "<sip:gruu@example.net>";
    original->sdp = SharedPtr<Sdp>(new WatchedSdp(gone));
    AcceptMessage copy(*original);
    copy.headers["Contact"] = "<sip:other@example.net>";
    copy.headers["Call-ID"] = "c1";
    EXPECT_EQ(original->headers.size(), 1u);
    EXPECT_EQ(original->headers["Contact"], "<sip:gruu@example.net>");
    EXPECT_EQ(copy.sdp.get(), original->sdp.get());
    delete original;
    EXPECT_FALSE(gone) << "the copy holds its own reference";
    copy.sdp = SharedPtr<Sdp>();
    EXPECT_TRUE(gone);
}

}  // namespace
