#pragma once
// The C interface between the runtime and compiled operator libraries:
// argument values, type codes, and the backend services a library calls
// through the hook slots the loader fills.
#include <dlpack/dlpack.h>
#include <stddef.h>
#include <stdint.h>

#include "tvm_runtime_export.h"

#define TVM_VERSION "0.6.0"

#ifdef __cplusplus
extern "C" {
#endif

// The older name of a tensor's device.
typedef DLDevice DLContext;

typedef union {
  int64_t v_int64;
  double v_float64;
  void* v_handle;
  const char* v_str;
  DLDataType v_type;
  DLDevice v_ctx;
} TVMValue;

// Argument type codes.
enum {
  kTVMArgInt = 0,
  kTVMArgFloat = 2,
  kTVMOpaqueHandle = 3,
  kTVMNullptr = 4,
  kTVMDLTensorHandle = 7,
  kTVMNDArrayHandle = 13,
};

typedef struct {
  const char* data;
  size_t size;
} TVMByteArray;

// Parallel group of one launch.
typedef struct {
  void* sync_handle;
  int32_t num_task;
} TVMParallelGroupEnv;

typedef int (*FTVMParallelLambda)(int task_id, TVMParallelGroupEnv* penv, void* cdata);

// Operator entry: returns 0, or nonzero after setting the last error.
typedef int32_t (*TVMBackendPackedCFunc)(TVMValue* args, int32_t* type_codes, int32_t num_args,
                                         TVMValue* out_ret_value, int32_t* out_ret_tcode, void* resource_handle);

// The calling thread's last error (set by a failing operator).
TVM_RUNTIME_EXPORT void TVMAPISetLastError(const char* msg);
TVM_RUNTIME_EXPORT const char* TVMGetLastError(void);
// Runs body for task ids 0..n-1; num_task 0 lets the runtime choose
// (TVM_NUM_THREADS, default 1). Returns 0, or the first nonzero body status.
TVM_RUNTIME_EXPORT int TVMBackendParallelLaunch(FTVMParallelLambda flambda, void* cdata, int num_task);
// Workspace of `nbytes`, 64-byte aligned; freed on the same thread.
TVM_RUNTIME_EXPORT void* TVMBackendAllocWorkspace(int device_type, int device_id, uint64_t nbytes,
                                                  int dtype_code_hint, int dtype_bits_hint);
TVM_RUNTIME_EXPORT int TVMBackendFreeWorkspace(int device_type, int device_id, void* ptr);

#ifdef __cplusplus
}
#endif
