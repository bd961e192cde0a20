#pragma once

#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace voxdsp {

// Sub-normal floats make arithmetic many times slower on x86, and every
// recursive filter passes through them while it decays after a sound ends:
// a second of such frames took the microphone path from under 1 ms to 14 ms
// of CPU per 8 ms frame. Audio entry points and the blocks' worker threads
// therefore run with flush-to-zero and denormals-are-zero (the mode audio
// DSPs and ARM builds use), and give the caller its own mode back on return.
class ScopedFlushDenormals {
public:
    ScopedFlushDenormals() : saved_(read()) { write(saved_ | kFlushBits); }
    ~ScopedFlushDenormals() { write(saved_); }
    ScopedFlushDenormals(const ScopedFlushDenormals &) = delete;
    ScopedFlushDenormals &operator=(const ScopedFlushDenormals &) = delete;

private:
#if defined(__SSE__)
    static constexpr uint64_t kFlushBits = 0x8000 | 0x0040;  // MXCSR FTZ | DAZ
    static uint64_t read() { return _mm_getcsr(); }
    static void write(uint64_t mode) { _mm_setcsr(static_cast<unsigned>(mode)); }
#elif defined(__aarch64__)
    static constexpr uint64_t kFlushBits = uint64_t{1} << 24;  // FPCR FZ
    static uint64_t read() {
        uint64_t mode;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(mode));
        return mode;
    }
    static void write(uint64_t mode) { __asm__ __volatile__("msr fpcr, %0" : : "r"(mode)); }
#else
    static constexpr uint64_t kFlushBits = 0;
    static uint64_t read() { return 0; }
    static void write(uint64_t) {}
#endif
    uint64_t saved_;
};

}  // namespace voxdsp
