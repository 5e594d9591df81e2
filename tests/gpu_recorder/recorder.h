// The recording GPU stand-in used by the tests: a small shared library that
// exports the four wrapper functions a host's GPU library has and whose
// service objects log every call with its arguments. Tests load it with
// the platform layer, hand its handle in hGpuModule and its context and
// kernel objects in pGpuContext / pGpuKernels, and read the log back.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "module/gpu_services.h"

namespace gpurec {

// One logged call: which object ("cuda", "brook", "context", "kernels",
// "GetCudartWrapper", ...), the slot, and each argument after the object as
// a 64-bit value (integers sign-extended, pointers as addresses, floats as
// their 32-bit pattern, bytes zero-extended).
struct Call {
    std::string object;
    int slot;
    std::vector<std::uint64_t> args;
};

inline std::uint64_t arg(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}
inline std::uint64_t arg(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return bits;
}
inline std::uint64_t arg(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
inline std::uint64_t arg(std::uint8_t v) { return v; }
inline std::uint64_t arg(std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }
inline std::uint64_t arg(std::uint32_t v) { return v; }
inline std::uint64_t arg(std::int64_t v) { return static_cast<std::uint64_t>(v); }
inline std::uint64_t arg(std::uint64_t v) { return v; }

// The recorder's control surface, exported from the stand-in library with C
// linkage; tests find these with findSymbol and call them.
struct Control {
    std::vector<Call>* (*calls)();       // the log
    void (*reset)();                     // clears the log and the settings
    void (*setCudaResult)(std::int32_t); // what CUDA wrapper calls return (0 default)
    void (*setCudaCell)(std::uint64_t);  // what they store in the result cell
    dspfx::DspGpuContext* (*context)();  // a context object
    dspfx::DspGpuKernels* (*kernels)();  // a kernel object
    int (*wrappersAlive)();              // wrappers obtained and not yet released
};

} // namespace gpurec

// Exported: fills a Control with the library's functions.
extern "C" void RecorderControl(gpurec::Control* control);
