// The in-process connection between two parties.
#include <gtest/gtest.h>

#include "ScriptedPeer.h"

using namespace pallox::outreach;
using palloxtest::ScriptedPeer;

namespace {

// A party that gives no handler for its end.
class Refusing : public Connector::IConnectorAcceptor {
public:
    // A null handler leaves this end of the connection empty, so the other party's send() returns
    // false even after connect() has succeeded.
    std::shared_ptr<Connector::IConnectorHandler> acceptConnection(std::shared_ptr<Connector>) override {
        return nullptr;
    }
};

TEST(InProcessConnectionTest, TextsFlowOnlyWhileConnected) {
    auto a = std::make_shared<ScriptedPeer>();
    auto b = std::make_shared<ScriptedPeer>();
    auto connection = std::make_unique<InProcessConnection>(a, b);
    // Nothing links the two before connect(), so "early" must be refused. The exact lists of
    // received texts below would show it if it had been kept for later.
    EXPECT_FALSE(a->send("early"));
    EXPECT_FALSE(b->send("early"));
    EXPECT_TRUE(connection->connect("readyA", "readyB"));
    EXPECT_EQ(a->readies(), std::vector<std::string>{"readyA"});
    EXPECT_EQ(b->readies(), std::vector<std::string>{"readyB"});
    // A connection that is already linked refuses to connect again. The later connect() succeeds
    // because a close came in between.
    EXPECT_FALSE(connection->connect());
    EXPECT_TRUE(a->send("to b"));
    EXPECT_TRUE(b->send("to a"));
    EXPECT_EQ(b->received(), std::vector<std::string>{"to b"});
    EXPECT_EQ(a->received(), std::vector<std::string>{"to a"});

    connection->close("bye");
    EXPECT_FALSE(a->send("late"));
    connection->close("again");  // closing twice tells both twice
    EXPECT_EQ(a->closes(), (std::vector<std::string>{"bye", "again"}));
    EXPECT_EQ(b->closes(), (std::vector<std::string>{"bye", "again"}));

    EXPECT_TRUE(connection->connect());  // the same handlers, linked again
    // Two readies: "readyA" from the first link and one more from linking again.
    EXPECT_EQ(a->readies().size(), 2u);
    EXPECT_TRUE(a->send("second life"));
    connection.reset();
    // Destroying the connection while it is linked closes it with this text, after "bye" and
    // "again".
    EXPECT_EQ(b->closes().back(), "destructor");
    EXPECT_EQ(a->closes().back(), "destructor");
}

TEST(InProcessConnectionTest, APartyWithoutHandlerIsNeverCalled) {
    auto a = std::make_shared<ScriptedPeer>();
    auto connection = std::make_unique<InProcessConnection>(a, std::make_shared<Refusing>());
    EXPECT_TRUE(connection->connect());
    EXPECT_FALSE(a->send("nobody listens"));
    // The destructor has to cope with the empty end and still tell the party that has a handler.
    connection.reset();
    EXPECT_EQ(a->closes(), std::vector<std::string>{"destructor"});
}

}  // namespace
