// A named feature vector that a network takes as an extra input beside the
// frame features (an i-vector, for example). The lockable stream guards
// the vector with a mutex; NullMutex serves streams that only one thread
// uses.
#pragma once

#include <string>
#include <vector>

#include "kaldi/matrix/kaldi-matrix.h"
#include "kaldi/matrix/kaldi-vector.h"
#include "ravix_export.h"

namespace ravix {

// A mutex that takes no lock.
class NullMutex {
 public:
  void lock() {}
  void unlock() {}
};

class RAVIX_API FeatureStream {
 public:
  explicit FeatureStream(std::string name) : name_(std::move(name)) {}
  virtual ~FeatureStream();
  virtual void setFeatures(const std::vector<float>& features) = 0;
  virtual const std::string& name() const { return name_; }
  virtual int dim() = 0;
  virtual void getFeatures(kaldi::Vector<float>& out) = 0;
  // The vector as a matrix of one row.
  virtual void getFeaturesAsMatrix(kaldi::Matrix<float>& out) = 0;

 private:
  std::string name_;
};

template <typename Mutex>
class LockableFeatureStream : public FeatureStream {
 public:
  LockableFeatureStream(std::string name, std::vector<float> features)
      : FeatureStream(std::move(name)), features_(std::move(features)) {}

  void setFeatures(const std::vector<float>& features) override {
    Lock lock(mutex_);
    features_ = features;
  }
  int dim() override {
    Lock lock(mutex_);
    return static_cast<int>(features_.size());
  }
  void getFeatures(kaldi::Vector<float>& out) override {
    Lock lock(mutex_);
    out.Resize(static_cast<int32_t>(features_.size()));
    std::copy(features_.begin(), features_.end(), out.Data());
  }
  void getFeaturesAsMatrix(kaldi::Matrix<float>& out) override {
    Lock lock(mutex_);
    out.Resize(1, static_cast<int32_t>(features_.size()));
    std::copy(features_.begin(), features_.end(), out.RowData(0));
  }

 private:
  struct Lock {
    explicit Lock(Mutex& m) : mutex(m) { mutex.lock(); }
    ~Lock() { mutex.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Mutex& mutex;
  };

  std::vector<float> features_;
  Mutex mutex_;
};

}  // namespace ravix
