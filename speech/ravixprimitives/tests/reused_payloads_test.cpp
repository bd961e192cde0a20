#include "ravix/primitives/reused_payloads.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <thread>
#include <vector>

namespace ravix {
namespace primitives {
namespace {

using Payload = std::vector<int>;

// A keeper of `slots` payloads and a count of the payloads it had to make.
struct Keeper {
  explicit Keeper(size_t slots) : payloads(slots) {}
  boost::shared_ptr<Payload> take() {
    return payloads.take([this] {
      ++made;
      return boost::make_shared<Payload>();
    });
  }
  ReusedPayloads<Payload> payloads;
  int made = 0;
};

TEST(ReusedPayloadsTest, APayloadEveryReaderLetGoOfComesBackWithItsStorage) {
  Keeper keeper(2);
  boost::shared_ptr<Payload> first = keeper.take();
  first->assign(100, 7);
  const int* storage = first->data();
  const Payload* object = first.get();
  first.reset();
  boost::shared_ptr<Payload> again = keeper.take();
  EXPECT_EQ(again.get(), object);
  EXPECT_EQ(again->data(), storage);
  EXPECT_EQ(again->size(), 100u);  // as it was left: the stage writes it anew
  EXPECT_EQ(keeper.made, 1);
}

TEST(ReusedPayloadsTest, PayloadsStillHeldAreNeverHandedOutAgain) {
  // Readers hold every payload handed out; each take is then a new one,
  // and the oldest kept one makes room, staying its reader's.
  Keeper keeper(3);
  std::vector<boost::shared_ptr<Payload>> held;
  for (int i = 0; i < 5; ++i) {
    held.push_back(keeper.take());
    held.back()->assign(1, i);
  }
  EXPECT_EQ(keeper.made, 5);
  for (int i = 0; i < 5; ++i) {
    for (int j = i + 1; j < 5; ++j) EXPECT_NE(held[i], held[j]);
    EXPECT_EQ(held[i]->at(0), i);
  }
  // The first two were replaced in the keeper: their release gives
  // nothing back. The third is kept and comes back once let go.
  const Payload* third = held[2].get();
  held[0].reset();
  held[1].reset();
  held[2].reset();
  boost::shared_ptr<Payload> back = keeper.take();
  EXPECT_EQ(back.get(), third);
  EXPECT_EQ(keeper.made, 5);
  // Every kept one is held again: a new one is made.
  EXPECT_NE(keeper.take(), back);
  EXPECT_EQ(keeper.made, 6);
}

TEST(ReusedPayloadsTest, ReadersOnOtherThreadsLetGoBeforeTheStageWritesAgain) {
  // Each frame's payload goes to a reader thread; the stage goes on at
  // once, so a payload comes back only after its reader let go, and every
  // reader sees its own frame's values throughout.
  Keeper keeper(4);
  constexpr int kFrames = 400;
  std::vector<std::thread> readers;
  std::vector<int> wrong(kFrames, 0);
  for (int frame = 0; frame < kFrames; ++frame) {
    boost::shared_ptr<Payload> payload = keeper.take();
    payload->assign(256, frame);
    readers.emplace_back([copy = std::move(payload), frame, &wrong] {
      for (int pass = 0; pass < 8; ++pass) {
        for (int value : *copy) wrong[static_cast<size_t>(frame)] += value != frame;
      }
    });
    if (readers.size() == 16) {
      for (std::thread& reader : readers) reader.join();
      readers.clear();
    }
  }
  for (std::thread& reader : readers) reader.join();
  for (int frame = 0; frame < kFrames; ++frame) EXPECT_EQ(wrong[static_cast<size_t>(frame)], 0) << frame;
}

TEST(ReusedPayloadsTest, ClearLetsGoOfTheKeptPayloads) {
  Keeper keeper(2);
  boost::shared_ptr<Payload> held = keeper.take();
  EXPECT_EQ(held.use_count(), 2);
  keeper.payloads.clear();
  EXPECT_EQ(held.use_count(), 1);
  held.reset();
  keeper.take();
  EXPECT_EQ(keeper.made, 2);
}

}  // namespace
}  // namespace primitives
}  // namespace ravix
