// Operators of the benchmark graph in the compiled operators' calling
// convention: out = relu(W x) for a square W.
#include <dlpack/dlpack.h>
#include <stdint.h>

extern "C" {

typedef union {
  int64_t v_int64;
  double v_float64;
  void* v_handle;
} Value;

void (*__TVMAPISetLastError)(const char*) = 0;

int32_t fused_dense_relu(Value* args, int32_t* codes, int32_t numArgs) {
  if (numArgs != 3) {
    __TVMAPISetLastError("Assert fail: num_args == 3");
    return -1;
  }
  const DLTensor* x = (const DLTensor*)args[0].v_handle;
  const DLTensor* w = (const DLTensor*)args[1].v_handle;
  DLTensor* out = (DLTensor*)args[2].v_handle;
  const int64_t n = w->shape[0];
  const float* px = (const float*)x->data;
  const float* pw = (const float*)w->data;
  float* po = (float*)out->data;
  for (int64_t r = 0; r < n; ++r) {
    float sum = 0;
    for (int64_t c = 0; c < n; ++c) sum += pw[r * n + c] * px[c];
    po[r] = sum > 0 ? sum : 0;
  }
  return 0;
}

}  // extern "C"
