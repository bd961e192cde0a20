/*
 * Runs a chain of owned layers, each fed by the one before. Reading builds a new chain and checks
 * that neighbouring dimensions agree before it replaces the old one. Propagation needs at least
 * one layer.
 */
#include "kaldi/nnet/nnet-nnet.h"

#include "kaldi/base/kaldi-error.h"
#include "kaldi/util/kaldi-io.h"

namespace kaldi {

Nnet::Nnet(Nnet &&) noexcept = default;
Nnet &Nnet::operator=(Nnet &&) noexcept = default;
Nnet::~Nnet() = default;

const Component &Nnet::GetComponent(int32_t c) const {
  if (c < 0 || c >= NumComponents()) KALDI_ERR << "Nnet::GetComponent, no layer " << c;
  return *components_[c];
}

int32_t Nnet::InputDim() const {
  if (components_.empty()) KALDI_ERR << "No layers in MLP";
  return components_.front()->InputDim();
}

int32_t Nnet::OutputDim() const {
  if (components_.empty()) KALDI_ERR << "No layers in MLP";
  return components_.back()->OutputDim();
}

void Nnet::Propagate(const MatrixBase<float> &in, Matrix<float> *out) const {
  if (components_.empty()) KALDI_ERR << "No layers in MLP";
  Matrix<float> buffers[2];
  const MatrixBase<float> *current = &in;
  for (size_t c = 0; c < components_.size(); ++c) {
    // Layers alternate between the two buffers, so none reads and writes the same one; the last
    // writes to out. Three layers write to buffers[0], buffers[1] and out.
    Matrix<float> *next = c + 1 == components_.size() ? out : &buffers[c % 2];
    components_[c]->Propagate(*current, next);
    current = next;
  }
}

void Nnet::Read(std::istream &is, bool binary) {
  std::vector<std::unique_ptr<Component>> read;
  // A null layer ends the chain. If no layer was read, the network becomes empty, and Propagate
  // then raises an error.
  while (std::unique_ptr<Component> layer = Component::Read(is, binary)) {
    if (!read.empty() && read.back()->OutputDim() != layer->InputDim()) KALDI_ERR << "Dimensionality mismatch!";
    read.push_back(std::move(layer));
  }
  components_.swap(read);
}

void Nnet::Read(const std::string &rxfilename) {
  bool binary = false;
  Input input(rxfilename, &binary);
  Read(input.Stream(), binary);
}

void Nnet::Write(std::ostream &os, bool binary) const {
  for (const auto &layer : components_) layer->Write(os, binary);
}

}  // namespace kaldi
