// The studio-range colour matrix between B, G, R and the V, U, Y of the AYUV
// format, in 12-bit fixed point: the one set of constants the image
// library's conversions and the media library's frame conversions use.
//
//   Y = (kYr R + kYg G + kYb B + kYOffset) >> kShift           (16..235)
//   U = (kUr R + kUg G + kUb B + kChromaOffset) >> kShift      (16..240)
//   V = (kVr R + kVg G + kVb B + kChromaOffset) >> kShift      (16..240)
//
// and back, with y = (Y - kYBlack) * kYScale, u = U - kChromaZero,
// v = V - kChromaZero, each result clamped to 0..255:
//
//   R = (y + kRv v + kRound) >> kShift
//   G = (y + kGu u + kGv v + kRound) >> kShift
//   B = (y + kBu u + kRound) >> kShift
//
// Signed 32-bit arithmetic with arithmetic shifts throughout.
#pragma once

#include <cstdint>

namespace dspfx::colour {

inline constexpr std::int32_t kShift = 12;
inline constexpr std::int32_t kRound = 1 << (kShift - 1);

inline constexpr std::int32_t kYBlack = 16;
inline constexpr std::int32_t kChromaZero = 128;

inline constexpr std::int32_t kYr = 1053, kYg = 2064, kYb = 401;
inline constexpr std::int32_t kUr = -606, kUg = -1192, kUb = 1798;
inline constexpr std::int32_t kVr = 1798, kVg = -1507, kVb = -291;
inline constexpr std::int32_t kYOffset = (kYBlack << kShift) + kRound;          // 67584
inline constexpr std::int32_t kChromaOffset = (kChromaZero << kShift) + kRound; // 526336

inline constexpr std::int32_t kYScale = 4768;
inline constexpr std::int32_t kRv = 6537;
inline constexpr std::int32_t kGu = -1602, kGv = -3330;
inline constexpr std::int32_t kBu = 8266;

// A grey (R = G = B) has no colour: U and V stay at kChromaZero.
static_assert(kUr + kUg + kUb == 0 && kVr + kVg + kVb == 0, "a grey must map to zero chroma");

} // namespace dspfx::colour
