// In-process attachments: either end first, one of each, blocking reads,
// seeking back and the two ways of closing a reader.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "clientsdk/cloud/Attachments.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"

using namespace orlinClientSDK::qvxCommon::qvx::attachment;
using std::chrono::milliseconds;

namespace {

// Reads four bytes at a time until a read brings nothing, so longer texts also cover reads that
// stop partway. The status of that last, empty read goes to `last`: it alone tells a closed
// attachment (CLOSED) from one that has nothing yet (OK_WOULDBLOCK). Meant for NON_BLOCKING
// readers, for which running dry ends the loop.
std::string readAll(AttachmentReader& reader, AttachmentReader::ReadStatus* last = nullptr) {
    std::string out;
    char buffer[4];
    AttachmentReader::ReadStatus status = AttachmentReader::ReadStatus::OK;
    for (;;) {
        const size_t n = reader.read(buffer, sizeof buffer, &status, milliseconds(0));
        if (n == 0) break;
        out.append(buffer, n);
    }
    if (last) *last = status;
    return out;
}

// Expects the whole text to be taken by one call. The ASSERT macros need a function returning
// void, and they leave only this helper: after a failure the calling test carries on.
void write(AttachmentWriter& writer, const std::string& text) {
    AttachmentWriter::WriteStatus status;
    ASSERT_EQ(writer.write(text.data(), text.size(), &status, milliseconds(0)), text.size());
    ASSERT_EQ(status, AttachmentWriter::WriteStatus::OK);
}

TEST(AttachmentManagerTest, EitherEndMayComeFirstAndEachOnlyOnce) {
    auto manager = AttachmentManager::createInProcessAttachmentManagerInterface();
    EXPECT_EQ(manager->generateAttachmentId("Downchannel-1", "audio"), "Downchannel-1:audio");
    // Capturing starts before the call whose log line is looked for below.
    port::testing::LogCapture capture;
    EXPECT_EQ(manager->generateAttachmentId("", "audio"), "");
    EXPECT_TRUE(capture.contains("reason=emptyContextId"));

    auto writer = manager->createWriter("a", AttachmentWriter::Policy::ALL_OR_NOTHING);
    ASSERT_TRUE(writer);
    // The id is taken while its first writer exists, so a second request for the same end gets
    // null.
    EXPECT_FALSE(manager->createWriter("a", AttachmentWriter::Policy::ALL_OR_NOTHING));
    // Text and close both have to outlast the time without a reader. The 13 bytes come back in
    // reads of 4, 4, 4 and 1, and the next read returns 0 with CLOSED.
    write(*writer, "written first");
    writer->close();
    auto reader = manager->createReader("a", AttachmentReader::Policy::NON_BLOCKING);
    ASSERT_TRUE(reader);
    AttachmentReader::ReadStatus status;
    EXPECT_EQ(readAll(*reader, &status), "written first");
    EXPECT_EQ(status, AttachmentReader::ReadStatus::CLOSED);

    auto early = manager->createReader("b", AttachmentReader::Policy::NON_BLOCKING);
    ASSERT_TRUE(early);
    EXPECT_FALSE(manager->createReader("b", AttachmentReader::Policy::NON_BLOCKING));
    // An open attachment without data is not an ended one: the same reader goes on to deliver what
    // the late writer adds.
    EXPECT_EQ(readAll(*early, &status), "");
    EXPECT_EQ(status, AttachmentReader::ReadStatus::OK_WOULDBLOCK);
    auto late = manager->createWriter("b", AttachmentWriter::Policy::ALL_OR_NOTHING);
    write(*late, "then written");
    EXPECT_EQ(readAll(*early), "then written");
    EXPECT_FALSE(manager->createReader("", AttachmentReader::Policy::NON_BLOCKING));
}

TEST(AttachmentManagerTest, OnlyTheOldestWaitingAttachmentsAreDropped) {
    auto manager = AttachmentManager::createInProcessAttachmentManagerInterface();
    std::vector<std::unique_ptr<AttachmentWriter>> writers;
    // The `<=` makes one attachment more than MAX_PENDING, so exactly one has to be dropped. Each
    // gets a text of its own, which shows later whose bytes a reader was given.
    for (size_t i = 0; i <= AttachmentManager::MAX_PENDING; ++i) {
        writers.push_back(manager->createWriter("w" + std::to_string(i), AttachmentWriter::Policy::ALL_OR_NOTHING));
        write(*writers.back(), "x" + std::to_string(i));
    }
    // w0 had to go; its reader finds a new, empty attachment.
    auto first = manager->createReader("w0", AttachmentReader::Policy::NON_BLOCKING);
    EXPECT_EQ(readAll(*first), "");
    // The newest id carries the number MAX_PENDING itself, as counting began at 0. Its text must
    // have survived the dropping of w0.
    auto last = manager->createReader("w" + std::to_string(AttachmentManager::MAX_PENDING),
                                      AttachmentReader::Policy::NON_BLOCKING);
    EXPECT_EQ(readAll(*last), "x" + std::to_string(AttachmentManager::MAX_PENDING));
}

TEST(InProcessAttachmentTest, BlockingReadsWaitSeekBackAndClose) {
    auto attachment = std::make_shared<InProcessAttachment>("one");
    auto reader = attachment->createReader(AttachmentReader::Policy::BLOCKING);
    auto writer = attachment->createWriter();
    ASSERT_TRUE(reader && writer);
    EXPECT_FALSE(attachment->createReader(AttachmentReader::Policy::BLOCKING));
    char buffer[16];
    AttachmentReader::ReadStatus status;
    // A BLOCKING reader that runs out of time reports OK_TIMEDOUT, where a NON_BLOCKING one
    // reports OK_WOULDBLOCK.
    EXPECT_EQ(reader->read(buffer, sizeof buffer, &status, milliseconds(10)), 0u);
    EXPECT_EQ(status, AttachmentReader::ReadStatus::OK_TIMEDOUT);

    // The read may start before anything is written, and a timeout of 0 must then wait without
    // limit instead of returning at once. `buffer` and `status` are captured by reference, so this
    // thread leaves them alone until get() has returned.
    auto waiting = std::async(std::launch::async, [&] {
        const size_t n = reader->read(buffer, sizeof buffer, &status, milliseconds(0));
        return std::string(buffer, n);
    });
    write(*writer, "hello");
    ASSERT_EQ(waiting.wait_for(port::testing::scaled(milliseconds(5000))), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "hello");
    // Bytes already read can be read again: from position 1 of "hello", 4 are unread. The refused
    // seek to 99 must not move the position, which the count of 4 after it confirms.
    EXPECT_TRUE(reader->seek(1));
    EXPECT_FALSE(reader->seek(99));
    EXPECT_EQ(reader->getNumUnreadBytes(), 4u);
    // Takes three of the four unread bytes and leaves the "o" with which the drained rest begins
    // below.
    EXPECT_EQ(reader->read(buffer, 3, &status, milliseconds(0)), 3u);
    EXPECT_EQ(std::string(buffer, 3), "ell");

    // Closed after draining: what was written by then, then CLOSED.
    write(*writer, " world");
    // The end is fixed at the moment of this call: the unread "o" plus " world", 7 bytes. The
    // write after it still succeeds, as write() asserts, but its text never reaches the reader.
    reader->close(AttachmentReader::ClosePoint::AFTER_DRAINING_CURRENT_BUFFER);
    write(*writer, " and more");
    std::string rest;
    for (size_t n; (n = reader->read(buffer, sizeof buffer, &status, milliseconds(0))) > 0;) rest.append(buffer, n);
    EXPECT_EQ(rest, "o world");
    EXPECT_EQ(status, AttachmentReader::ReadStatus::CLOSED);

    // Closed at once: the writer learns it.
    reader->close(AttachmentReader::ClosePoint::IMMEDIATELY);
    AttachmentWriter::WriteStatus writeStatus;
    EXPECT_EQ(writer->write("x", 1, &writeStatus, milliseconds(0)), 0u);
    EXPECT_EQ(writeStatus, AttachmentWriter::WriteStatus::CLOSED);
}

}  // namespace
