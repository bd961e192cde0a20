/*
 * Drives the certified sender against a real SQLite file and a fake connection. A message is
 * written to the file when it is accepted, goes out once the connection reports connected, and
 * leaves the file when a final answer comes back. The tests therefore look at both ends: the
 * fake's sender shows what went out, and the sqlite3 program shows what is still on disk. Delivery
 * is awaited by polling, and a sender that was made is shut down before its test ends.
 */
#include <gtest/gtest.h>

#include "Fakes.h"
#include "clientsdk/core/CertifiedSender.h"
#include "port/testing/child.h"  // runProgram
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace clientsdk_core_tests;
using orlinClientSDK::certifiedSender::CertifiedSender;
using orlinClientSDK::registrationManager::CustomerDataManagerFactory;
using orlinClientSDK::storage::sqliteStorage::SQLiteMessageStorage;
using port::testing::eventually;
using port::testing::PortRootTest;
using port::testing::runProgram;
using Status = MessageRequest::Status;

namespace {

class SdkCertifiedSenderTest : public PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        file_ = root_ + "/messages.db";
        connection_ = std::make_shared<FakeConnectionManager>();
        customerData_ = CustomerDataManagerFactory::createCustomerDataManagerInterface();
    }
    // The fake connection is passed twice because it fills two roles, message sender and
    // connection manager. Each call opens its own storage object on the same file, so a second
    // sender finds what the first one left there.
    std::shared_ptr<CertifiedSender> makeSender(std::vector<int> retryTable = {}) {
        return CertifiedSender::create(connection_, connection_, std::make_shared<SQLiteMessageStorage>(file_),
                                       customerData_, std::move(retryTable));
    }
    // The stored messages, one per line, read by the sqlite3 program.
    std::string stored() {
        // The timeout makes sqlite3 wait up to two seconds for a lock held by the sender instead
        // of failing at once. An empty table gives an empty string, which the tests use as the
        // sign that everything was removed.
        const auto result = runProgram("/usr/bin/sqlite3", {"-cmd", ".timeout 2000", file_, "SELECT message FROM messages ORDER BY id;"}, "", true);
        EXPECT_EQ(result.code, 0) << result.output;
        return result.output;
    }

    std::string file_;
    std::shared_ptr<FakeConnectionManager> connection_;
    std::shared_ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> customerData_;
};

TEST_F(SdkCertifiedSenderTest, CreateRefusesMissingParts) {
    auto storage = std::make_shared<SQLiteMessageStorage>(file_);
    EXPECT_FALSE(CertifiedSender::create(nullptr, connection_, storage, customerData_));
    EXPECT_FALSE(CertifiedSender::create(connection_, nullptr, storage, customerData_));
    EXPECT_FALSE(CertifiedSender::create(connection_, connection_, nullptr, customerData_));
    EXPECT_FALSE(CertifiedSender::create(connection_, connection_, storage, nullptr));
    // All the parts are present here, but the database lies in a directory that does not exist, so
    // the storage cannot be opened or created and create() must still refuse.
    EXPECT_FALSE(CertifiedSender::create(connection_, connection_,
                                         std::make_shared<SQLiteMessageStorage>(root_ + "/no/such/dir/m.db"),
                                         customerData_));
}

TEST_F(SdkCertifiedSenderTest, MessagesSurviveARestartAndGoOutOnceInOrderWhenConnected) {
    // A first sender, over its own storage connection, accepts three
    // events while disconnected and goes away.
    {
        auto first = makeSender();
        ASSERT_TRUE(first);
        for (const char* message : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}) {
            // get() waits until the message has been accepted; true does not mean delivered, as
            // nothing is connected yet.
            ASSERT_TRUE(first->sendJSONMessage(message).get());
        }
        first->shutdown();
    }
    EXPECT_EQ(connection_->sender.count(), 0u);
    EXPECT_EQ(stored(), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n");

    auto sender = makeSender();
    ASSERT_TRUE(sender);
    // The new sender already has three stored messages to deliver, so this fourth one has to line
    // up behind them.
    EXPECT_TRUE(sender->sendJSONMessage("{\"n\":4}", "/v2").get());
    EXPECT_EQ(connection_->sender.count(), 0u);
    connection_->setConnected(true);
    // Waits for the empty table rather than for a count of four: a row goes only after its answer,
    // so by then all four requests are recorded.
    ASSERT_TRUE(eventually([&] { return stored().empty(); }));
    EXPECT_EQ(connection_->sender.contents(),
              (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}", "{\"n\":4}"}));
    EXPECT_EQ(connection_->sender.requests().back()->getUriPathExtension(), "/v2");
    sender->shutdown();
    EXPECT_EQ(connection_->observerCount(), 0u);
}

TEST_F(SdkCertifiedSenderTest, FailedSendIsRetriedAndABadRequestIsDropped) {
    // The single small entry keeps retries quick. Three sends mean the first try and two retries,
    // so retrying goes on after the table's only entry has been used.
    auto sender = makeSender({1});
    ASSERT_TRUE(sender);
    connection_->sender.status = Status::THROTTLED;
    connection_->setConnected(true);
    EXPECT_TRUE(sender->sendJSONMessage("{\"n\":1}").get());
    ASSERT_TRUE(eventually([&] { return connection_->sender.count() >= 3; }));
    EXPECT_EQ(stored(), "{\"n\":1}\n");  // kept while the cloud refuses for now

    // A bad request is a final answer, so the row is removed although the message was not
    // accepted.
    connection_->sender.status = Status::CLIENT_ERROR_BAD_REQUEST;
    ASSERT_TRUE(eventually([&] { return stored().empty(); }));
    // Read only after the row has gone, when no retry can raise the count any more. If five tries
    // went out, the next message must make it six.
    const auto sent = connection_->sender.count();
    connection_->sender.status = Status::SUCCESS;
    EXPECT_TRUE(sender->sendJSONMessage("{\"n\":2}").get());
    ASSERT_TRUE(eventually([&] { return connection_->sender.count() == sent + 1; }));
    EXPECT_EQ(connection_->sender.contents().back(), "{\"n\":2}");
    sender->shutdown();
}

TEST_F(SdkCertifiedSenderTest, ClearDataDropsUnsentMessages) {
    auto sender = makeSender();
    ASSERT_TRUE(sender);
    EXPECT_TRUE(sender->sendJSONMessage("{\"n\":1}").get());
    customerData_->clearData();
    EXPECT_EQ(stored(), "");
    connection_->setConnected(true);
    EXPECT_TRUE(sender->sendJSONMessage("{\"n\":2}").get());
    // Had the cleared message survived, it would have gone out first and the contents below would
    // differ.
    ASSERT_TRUE(eventually([&] { return connection_->sender.count() == 1; }));
    EXPECT_EQ(connection_->sender.contents(), std::vector<std::string>{"{\"n\":2}"});
    sender->shutdown();
}

TEST_F(SdkCertifiedSenderTest, ShutdownEndsAWaitForAnUnansweredMessage) {
    auto sender = makeSender();
    ASSERT_TRUE(sender);
    // Leaves the request without a status, so the sender is still waiting for one when shutdown()
    // is called. The row must then stay in the file, since no final answer came.
    connection_->sender.autoAnswer = false;
    connection_->setConnected(true);
    EXPECT_TRUE(sender->sendJSONMessage("{\"n\":1}").get());
    ASSERT_TRUE(eventually([&] { return connection_->sender.count() == 1; }));
    sender->shutdown();  // returns although the cloud never answered
    EXPECT_EQ(stored(), "{\"n\":1}\n");
    EXPECT_FALSE(sender->sendJSONMessage("{\"n\":2}").get());  // refused, not broken
}

}  // namespace
