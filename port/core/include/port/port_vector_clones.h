#pragma once

// Marks a function whose loops are plain C++ the compiler vectorises: on
// x86-64 it is also built for the wider vector units (x86-64-v3 and v4, with
// their fused multiply-add), and the loader picks the one this machine runs
// when the library loads. Not under the sanitizers: the picking runs while
// the library is being relocated, before their run-time is ready, so the
// tests there run the portable build of the same loops.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define PORT_VECTOR_CLONES_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PORT_VECTOR_CLONES_SANITIZED 1
#endif

#if defined(__x86_64__) && !defined(__AVX2__) && !defined(PORT_VECTOR_CLONES_SANITIZED) && \
    (defined(__GNUC__) || defined(__clang__))
#define PORT_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define PORT_VECTOR_CLONES
#endif
