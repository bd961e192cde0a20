// The processor framework: every pipeline stage observes payloads of one
// type and publishes payloads of another to its observers, synchronously.
// Besides payloads, "setup complete", "shutdown", "session end" and
// type-erased events travel down the chain.
#pragma once

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ravix_export.h"

namespace ravix {

class RecognitionContext;

// The type under which pipelines store processors of every payload type.
class RAVIX_API ProcessorBase {
 public:
  explicit ProcessorBase(std::string name) : name_(std::move(name)) {}
  virtual ~ProcessorBase();
  virtual void setupComplete() {}
  virtual void signalShutdown() {}
  // Payloads accepted and not yet finished.
  virtual int backlogCount() = 0;
  virtual void waitUntilIdle() = 0;
  // Milliseconds of input still waiting inside the processor.
  virtual int getBacklogMsec() { return 0; }
  // Utterance notifications the recognition context passes to every stage.
  virtual void onStartOfUtterance() {}
  virtual void onEndOfUtterance(bool final) {}

  const std::string& getName() const { return name_; }

 protected:
  bool flag_ = false;

 private:
  std::string name_;
};

// Passes boost thread interruption requests on to the caller.
inline void interruptionPoint() { boost::this_thread::interruption_point(); }

template <typename In>
class ProcessorObserver {
 public:
  using observed_type = In;
  virtual ~ProcessorObserver() = default;

  virtual void receive(In payload) {
    interruptionPoint();
    preProcess(payload);
    process(payload);
    postProcess(payload);
  }
  virtual void receiveEvent(boost::any event) {
    interruptionPoint();
    processEvent(event);
  }
  virtual void receiveSessionEnd() {
    interruptionPoint();
    preSessionEnd();
    processSessionEnd();
    postSessionEnd();
  }
  virtual void setupComplete() {}
  virtual void signalShutdown() {}

 protected:
  virtual void preProcess(const In&) {}
  virtual void process(In payload) = 0;
  virtual void postProcess(const In&) {}
  virtual void processEvent(boost::any) {}
  virtual void preSessionEnd() {}
  virtual void processSessionEnd() {}
  virtual void postSessionEnd() {}
};

template <typename Out>
class ProcessorPublisher {
 public:
  using ObserverPtr = boost::shared_ptr<ProcessorObserver<Out>>;

  virtual ~ProcessorPublisher() {
    while (!observers_.empty()) observers_.pop_back();
  }
  virtual void publishEvent(boost::any event) const {
    for (const auto& observer : observers_) {
      observer->receiveEvent(event);
      interruptionPoint();
    }
  }
  void addObserver(const ObserverPtr& observer) { observers_.push_back(observer); }
  void publishToAll(Out payload) const {
    for (const auto& observer : observers_) {
      observer->receive(payload);
      interruptionPoint();
    }
  }
  void publishSessionEnd() const {
    for (const auto& observer : observers_) {
      observer->receiveSessionEnd();
      interruptionPoint();
    }
  }
  void setUpObservers() const {
    for (const auto& observer : observers_) {
      observer->setupComplete();
      interruptionPoint();
    }
  }
  void shutDownObservers() const {
    for (const auto& observer : observers_) {
      observer->signalShutdown();
      interruptionPoint();
    }
  }
  const std::vector<ObserverPtr>& observers() const { return observers_; }

 private:
  std::vector<ObserverPtr> observers_;
};

template <typename In, typename Out>
class Processor : public ProcessorObserver<In>, public ProcessorPublisher<Out>, public ProcessorBase {
 public:
  using ContextPtr = std::shared_ptr<RecognitionContext>;

  Processor(const std::string& name, ContextPtr context) : ProcessorBase(name), context_(std::move(context)) {}

  void receiveSessionEnd() override {
    ProcessorObserver<In>::receiveSessionEnd();
    this->publishSessionEnd();
  }
  void setupComplete() override { this->setUpObservers(); }
  void signalShutdown() override { this->shutDownObservers(); }
  virtual void publish(Out payload) const { this->publishToAll(std::move(payload)); }
  int backlogCount() override { return 0; }
  void waitUntilIdle() override {}

  const ContextPtr& getContext() const { return context_; }

 protected:
  void processEvent(boost::any event) override { this->publishEvent(std::move(event)); }

  ContextPtr context_;
};

template <typename T>
class PassThrough : public Processor<T, T> {
 public:
  using Processor<T, T>::Processor;

 protected:
  void process(T payload) override { this->publish(std::move(payload)); }
};

// Re-emits what an inner chain publishes through an outer publisher; the
// session end is left to the outer processor.
template <typename T>
class PublishOnlyObserver : public ProcessorObserver<T> {
 public:
  explicit PublishOnlyObserver(ProcessorPublisher<T>* target) : target_(target) {}
  void setupComplete() override { target_->setUpObservers(); }
  void signalShutdown() override { target_->shutDownObservers(); }

 protected:
  void process(T payload) override { target_->publishToAll(std::move(payload)); }
  void processEvent(boost::any event) override { target_->publishEvent(std::move(event)); }

 private:
  ProcessorPublisher<T>* target_;
};

}  // namespace ravix
