// A small operator library in the calling convention of compiled graph
// operators: tensors arrive as DLTensor handles, failures set the last error
// through the runtime's hook and return -1.
#include <dlpack/dlpack.h>
#include <stdint.h>
#include <string.h>

extern "C" {

// One argument slot; the matching entry of codes says which member is in use.
typedef union {
  int64_t v_int64;
  double v_float64;
  void* v_handle;
} Value;
typedef struct {
  void* sync_handle;
  int32_t num_task;
} ParallelEnv;
typedef int (*ParallelBody)(int task, ParallelEnv* env, void* closure);

// Hook slots the runtime fills on loading.
void (*__TVMAPISetLastError)(const char*) = 0;
int (*__TVMBackendParallelLaunch)(ParallelBody, void*, int) = 0;
void* (*__TVMBackendAllocWorkspace)(int, int, uint64_t, int, int) = 0;
int (*__TVMBackendFreeWorkspace)(int, int, void*) = 0;

// extern is needed because a const at namespace scope otherwise has internal linkage in C++, and
// the loader couldn't find the symbol.
extern const char __tvm_main__[] = "fused_multiply_add";

// A tensor of no dimensions counts as 1 element and one with a zero dimension as 0; [1,4] gives 4.
static int64_t count(const DLTensor* t) {
  int64_t n = 1;
  for (int i = 0; i < t->ndim; ++i) n *= t->shape[i];
  return n;
}

static int check(int32_t* codes, int32_t numArgs, int32_t expected) {
  if (numArgs != expected) {
    __TVMAPISetLastError("Assert fail: num_args == expected");
    return -1;
  }
  for (int i = 0; i < numArgs; ++i)
    if (codes[i] != 7 && codes[i] != 13) {
      __TVMAPISetLastError("Assert fail: argument is not a tensor");
      return -1;
    }
  return 0;
}

// out = a * b + c
int32_t fused_multiply_add(Value* args, int32_t* codes, int32_t numArgs) {
  // The count includes the output: three inputs and out make 4.
  if (check(codes, numArgs, 4)) return -1;
  const DLTensor* a = (const DLTensor*)args[0].v_handle;
  const DLTensor* b = (const DLTensor*)args[1].v_handle;
  const DLTensor* c = (const DLTensor*)args[2].v_handle;
  DLTensor* out = (DLTensor*)args[3].v_handle;
  const float *pa = (const float*)a->data, *pb = (const float*)b->data, *pc = (const float*)c->data;
  float* po = (float*)out->data;
  for (int64_t i = 0; i < count(out); ++i) po[i] = pa[i] * pb[i] + pc[i];
  return 0;
}

struct ScaleClosure {
  const float* in;
  float* out;
  int64_t n;
};

static int scaleBody(int task, ParallelEnv* env, void* closure) {
  ScaleClosure* c = (ScaleClosure*)closure;
  // Rounded up so that the tasks cover all n elements: 4 elements over 3 tasks give 2 each, tasks
  // 0 and 1 do the work, and task 2 starts at 4 and does nothing.
  const int64_t per = (c->n + env->num_task - 1) / env->num_task;
  for (int64_t i = task * per; i < c->n && i < (task + 1) * per; ++i) c->out[i] = c->in[i] * 2.0f;
  return 0;
}

// out = 2 * in, through an aligned workspace and a parallel launch.
int32_t fused_double(Value* args, int32_t* codes, int32_t numArgs) {
  if (check(codes, numArgs, 2)) return -1;
  const DLTensor* in = (const DLTensor*)args[0].v_handle;
  DLTensor* out = (DLTensor*)args[1].v_handle;
  const int64_t n = count(out);
  float* work = (float*)__TVMBackendAllocWorkspace(1, 0, (uint64_t)n * 4, 2, 32);
  if (!work || ((uintptr_t)work % 16) != 0) {
    __TVMAPISetLastError("workspace not aligned");
    return -1;
  }
  ScaleClosure closure = {(const float*)in->data, work, n};
  // A task count of 0 leaves the number to the runtime, so scaleBody reads it from env. The
  // closure lives on this stack and work is read next, so the launch has to wait for its tasks.
  const int status = __TVMBackendParallelLaunch(scaleBody, &closure, 0);
  memcpy(out->data, work, (size_t)n * 4);
  __TVMBackendFreeWorkspace(1, 0, work);
  return status;
}

int32_t fused_fail(Value*, int32_t*, int32_t) {
  __TVMAPISetLastError("Check failed: the operator refused its input");
  return -1;
}

}  // extern "C"
