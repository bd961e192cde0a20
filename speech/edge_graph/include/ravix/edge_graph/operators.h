// Operators of the edge graph runtime: a model's operator object names its
// type by the hash of the type name; its parser installs the forward
// kernel and, for training, the backward and parameter-gradient kernels,
// and reads the attributes and constant tensors. Kernels compute on 32-bit
// floats and validate no shapes: the graph walk hands consistent tensors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravix/edge_graph/zebu_model.h"
#include "ravix_export.h"

namespace ravix {
namespace edge_graph {

// A tensor the kernels read or write.
struct RAVIX_API OpTensor {
  int32_t rank = 0;
  int32_t shape[4] = {0, 0, 0, 0};
  float* data = nullptr;
  // The product of the shape, a 0 slot counting as 1.
  int64_t count() const;
};

struct OperatorRecord;
using ForwardKernel = void (*)(OperatorRecord&, const OpTensor* inputs, int count, OpTensor& output);
using BackwardKernel = void (*)(OperatorRecord&, const OpTensor* inputs, int count, const OpTensor& output,
                                const OpTensor& outputGradient, OpTensor* inputGradients);
using ParameterGradientKernel = void (*)(OperatorRecord&, const OpTensor* inputs, int count,
                                         const OpTensor& outputGradient);

struct RAVIX_API OperatorRecord {
  ForwardKernel forward = nullptr;
  BackwardKernel backward = nullptr;
  ParameterGradientKernel parameterGradient = nullptr;
  std::string shortName;
  Arena* arena = nullptr;
  bool inPlace = false;
  // Parameter gradients are computed only when set.
  bool trainable = false;
  int32_t activation = 0;  // 1: ReLU on the output ("Add")
  float alpha = 0.0f;      // "Relu"'s slope below 0
  // The operator's constant ("value", or "Dense"'s weights, rows x cols)
  // and its bias, with their gradients.
  std::vector<float> value;
  std::vector<float> valueGradient;
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<float> bias;
  std::vector<float> biasGradient;
  // "BatchNorm": the mean is `value`, the inverse deviations these.
  std::vector<float> invStd;
  std::vector<float> invStdGradient;
  // "Gather"'s positions; "Reshape"'s target shape; "Slice"'s begin, end
  // and masks.
  std::vector<int32_t> positions;
  std::vector<int32_t> target;
  std::vector<float> begin;
  std::vector<float> end;
  int32_t beginMask = 0;
  int32_t endMask = 0;
  int32_t axis = 0;
  // "Conv2D" and "Pool2D": kernel, strides, padding, dilation (height then
  // width), output channels, and the pooling type (0 maximum, 1 average).
  int32_t kernel[2] = {1, 1};
  int32_t stride[2] = {1, 1};
  int32_t padding[2] = {0, 0};
  int32_t dilation[2] = {1, 1};
  int32_t outputChannels = 0;
  int32_t poolingType = 0;
  int32_t depthMultiplier = 1;  // "DepthwiseConv2D"
};

// Fills `record` for an operator of the type with that hash; false for a
// type without a parser here. Without an object only the kernels and the
// short name are installed. A required attribute missing: std::runtime_error.
// Bytes of the record of that operator type; 0 for a type without one.
RAVIX_API size_t operatorRecordSize(uint32_t typeHash);

// What a model needs: its operators, the stack part (operator records and
// their "mem_stack", the outputs, bookkeeping, the arenas' descriptors and
// the runtime's own state) and the two arenas' bytes.
struct RAVIX_API MemoryPlan {
  int32_t operators = 0;
  size_t stackBytes = 0;
  size_t tensorBufferBytes = 0;
  size_t totalBytes() const { return stackBytes + tensorBufferBytes; }
  // "<n> ops found\n<s> bytes stack\n<t> bytes tensor buffers\n<total> bytes total\n"
  std::string text() const;
};
RAVIX_API MemoryPlan planMemory(const ZebuModel& model);

RAVIX_API bool parseOperator(uint32_t typeHash, const ObjectView* object, Arena* arena, OperatorRecord& record);

}  // namespace edge_graph
}  // namespace ravix
