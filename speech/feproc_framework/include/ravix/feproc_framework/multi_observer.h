// An observer with a fixed number of numbered inputs: each input is an
// ordinary processor observer that hands what it receives, with its index,
// to the multi-observer. The multi-observer owns its inputs; a chain that
// holds one must not outlive it.
#pragma once

#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <utility>
#include <vector>

#include "ravix/processing/processor.h"

namespace ravix {

template <typename T>
class MultiObserver;

template <typename T>
class ForwardingObserver : public ProcessorObserver<T> {
 public:
  ForwardingObserver(MultiObserver<T>* target, int index) : mTarget(target), mIndex(index) {}

  void receiveSessionEnd() override {
    interruptionPoint();
    mTarget->receiveSessionEnd(mIndex);
  }
  void setupComplete() override { mTarget->setupComplete(mIndex); }
  void signalShutdown() override { mTarget->signalShutdown(mIndex); }
  int index() const { return mIndex; }

 protected:
  void process(T payload) override { mTarget->receive(mIndex, std::move(payload)); }
  void processEvent(boost::any event) override { mTarget->receiveEvent(mIndex, std::move(event)); }

 private:
  MultiObserver<T>* mTarget;
  int mIndex;
};

template <typename T>
class MultiObserver {
 public:
  using InputPtr = boost::shared_ptr<ForwardingObserver<T>>;

  explicit MultiObserver(size_t inputs) {
    for (size_t i = 0; i < inputs; ++i)
      mInputs.push_back(boost::make_shared<ForwardingObserver<T>>(this, static_cast<int>(i)));
  }
  MultiObserver(const MultiObserver&) = delete;
  MultiObserver& operator=(const MultiObserver&) = delete;
  virtual ~MultiObserver() = default;

  virtual void setupComplete(int input) {}
  virtual void receive(int input, T payload) = 0;
  virtual void receiveEvent(int input, boost::any event) = 0;
  virtual void receiveSessionEnd(int input) {}
  virtual void signalShutdown(int input) {}

  const std::vector<InputPtr>& inputs() const { return mInputs; }
  const InputPtr& input(size_t index) const { return mInputs.at(index); }

 protected:
  virtual void setupHook(int input) {}
  virtual void shutdownHook(int input) {}

 private:
  std::vector<InputPtr> mInputs;
};

}  // namespace ravix
