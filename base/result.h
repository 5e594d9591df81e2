// The result type and its codes: what every call across the module's
// boundary and every pool operation returns. A leaf header (the standard
// library only), so that any layer may include it without depending on the
// module's layout.
#pragma once

#include <cstdint>

using DspHResult = std::int32_t;

// Result codes.
constexpr DspHResult kDspOk = 0;
constexpr DspHResult kDspNotImplemented = static_cast<DspHResult>(0x80004001u);
constexpr DspHResult kDspPointer = static_cast<DspHResult>(0x80004003u);
constexpr DspHResult kDspAbort = static_cast<DspHResult>(0x80004004u);
constexpr DspHResult kDspFail = static_cast<DspHResult>(0x80004005u);
constexpr DspHResult kDspOutOfMemory = static_cast<DspHResult>(0x8007000Eu);
constexpr DspHResult kDspInvalidArg = static_cast<DspHResult>(0x80070057u);
constexpr DspHResult kDspTimeout = static_cast<DspHResult>(0xE0000102u);
