// An nnet1 feed-forward network: layers read one after the other until the
// end of the stream, each layer's input dimension equal to the previous
// layer's output dimension ("Dimensionality mismatch!").
#ifndef KALDI_NNET_NNET_NNET_H_
#define KALDI_NNET_NNET_NNET_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kaldi/nnet/nnet-component.h"

namespace kaldi {

class KALDI_API Nnet {
 public:
  Nnet() = default;
  Nnet(const Nnet &) = delete;
  Nnet &operator=(const Nnet &) = delete;
  Nnet(Nnet &&) noexcept;
  Nnet &operator=(Nnet &&) noexcept;
  ~Nnet();

  int32_t NumComponents() const { return static_cast<int32_t>(components_.size()); }
  const Component &GetComponent(int32_t c) const;
  // Both fail with "No layers in MLP" on an empty network.
  int32_t InputDim() const;
  int32_t OutputDim() const;

  // Runs every layer on the rows of `in`.
  void Propagate(const MatrixBase<float> &in, Matrix<float> *out) const;

  // Replaces the network; on failure it is left as it was.
  void Read(std::istream &is, bool binary);
  // Reads a file, binary or text by its header.
  void Read(const std::string &rxfilename);
  void Write(std::ostream &os, bool binary) const;

 private:
  std::vector<std::unique_ptr<Component>> components_;
};

}  // namespace kaldi

#endif  // KALDI_NNET_NNET_NNET_H_
