// The records that cross the boundary between a host and the module: the
// module, effect and parameter descriptors, the host-owned instance record,
// the callback signatures and (from base/result.h) the result codes. The
// layout is fixed to the byte (64-bit); every offset is checked at compile
// time. Hosts include this header as well.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"

// Lays out plain records that point at one another, so either side can walk from any of them. The
// module descriptor leads to a counted array of effect descriptors, each effect to its counted
// parameter array and back to its module, and an instance to the effect it runs. An effect's
// callbacks sit inside its descriptor by value and take the instance, through which size, pixel
// format and parameter values reach the effect code. Reserved and host-owned gaps are spelled out
// as members, and the checks at the end stop the build when a checked field moves.
struct DspInstance;

using DspInstanceCallback = DspHResult (*)(DspInstance* instance);
using DspSetInputCallback = DspHResult (*)(std::int32_t index, DspInstance* instance);

// The parameter host: InitParams calls its first virtual operation, without
// arguments, before it writes the defaults. Implemented by the host.
class DspParamHost {
public:
    // The position in the class is the contract, since the call goes through the virtual table.
    // Another virtual function declared above this one, a virtual destructor included, would take
    // the first slot.
    virtual void BeginInitParams() = 0;
};

// Parameter value types (nType).
enum DspParamType : std::uint32_t {
    // The numbers have gaps (2, 6, 9 to 12 and 14 are not used here), so they cannot index a dense
    // table directly. The fixed 32-bit base matches the width of nType.
    kDspParamByte = 1,
    kDspParamEnum = 3,
    kDspParamInt = 4,
    kDspParamFloat = 5,
    kDspParamColor = 7,
    kDspParamSwitch = 8,
    kDspParamRect = 13,
    kDspParamPoint = 15,
};

// Pixel formats (nPixelFormat).
constexpr std::uint32_t kDspFormatAYUV = 1;
// renderInArgb compares only with kDspFormatAYUV and treats any other value as ARGB, so a further
// format added here would silently take the ARGB path there.
constexpr std::uint32_t kDspFormatARGB = 2;

// Effect categories (nCategory).
constexpr std::uint32_t kDspCategoryFilter = 10;
constexpr std::uint32_t kDspCategoryTransition = 20;

// Effect and module descriptors point at each other, so one has to be named before it is defined.
struct DspModuleDesc;
struct DspEffectDesc;

struct DspParamDesc {
    const char* pszKey;
    const char* pszNameId;
    const char* pszDescId;
    // The pointers to the values are untyped; nType tells how a value is to be read.
    const void* pMin;
    const void* pMax;
    const void* pDefault;
    const void* pValue4;
    const void* pValue5;
    const void* pValue6;
    // Nine pointers of 8 bytes come before it: 9 x 8 = 72 = 0x48, the number in the name. The
    // other numbered names in these records give their offsets in hexadecimal likewise.
    std::uint64_t nZero48;
    std::uint32_t nZero50;
    std::uint32_t nType;
    std::uint32_t nControl;
    std::uint32_t nSize;
    std::uint32_t nFlag60;
    // Three words of 4 bytes cover 0x64 to 0x6F, which puts nIndex at 0x70.
    std::uint32_t nZero64[3];
    std::uint32_t nIndex;
    // Fills the last four bytes up to 120, a multiple of 8. As a named member it can be set to
    // zero, which unnamed padding would not guarantee.
    std::uint32_t nZero74;
};

// The eight callback slots; slots 4 and 7 are null.
struct DspCallbackSlots {
    // Seven of the eight slots share one type, so swapping two of them still compiles; keep the
    // order.
    DspInstanceCallback pfnInitParams; // slot 0
    DspInstanceCallback pfnClose;      // slot 1
    DspSetInputCallback pfnSetInput;   // slot 2
    DspInstanceCallback pfnProcess;    // slot 3
    // Holds its place although it is null: without it pfnPrepare would move from 0xB0 to 0xA8 in
    // the effect descriptor.
    DspInstanceCallback pfnSlot4;      // slot 4, null
    DspInstanceCallback pfnPrepare;    // slot 5
    DspInstanceCallback pfnUnprepare;  // slot 6
    DspInstanceCallback pfnSlot7;      // slot 7, null
};

struct DspEffectDesc {
    const char* pszId;
    const char* pszNameId;
    const char* pszDescId;
    const char* pszAuthor;
    const char* pszVendor;
    std::uint32_t nCategory;
    std::uint32_t nSubclass;
    std::uint32_t nField30;
    std::uint32_t nField34;
    std::uint32_t nInputCount;
    std::uint32_t nField3C;
    std::uint32_t nField40;
    std::uint32_t nField44;
    std::uint32_t nField48;
    std::uint32_t nField4C;
    std::uint32_t nSurfaceMask;
    std::uint32_t nField54;
    std::uint32_t nField58;
    std::uint32_t nField5C;
    std::uint32_t nField60;
    std::uint32_t nField64;
    std::uint32_t nField68;
    // The last of eighteen 32-bit fields that start at 0x28. 18 x 4 = 72 bytes end at 0x70, so
    // pParams follows without padding.
    std::uint32_t nParamCount;
    const DspParamDesc* pParams;
    const DspModuleDesc* pModule;
    std::uint64_t nPrivateSize;
    DspCallbackSlots pfnCallbacks;
    std::uint64_t nZeroC8;
    const char* pszSubclass;
};

// The catalogue fills this record by position, and neighbours such as the four strings share a
// type. Reordering them would compile there and put texts in the wrong fields.
struct DspModuleDesc {
    std::uint32_t nVersion;
    std::uint32_t nZero04;
    const char* pszNameId;
    const char* pszDescId;
    const char* pszAuthor;
    const char* pszVendor;
    // This and hResModule start as null in the catalogue and are written after load, which is why
    // the module descriptor is not const while the effect array is.
    void* hInstance;
    void* hResModule;
    // Taken from the size of the catalogue's array, so it follows the list of registered effects.
    std::uint64_t nEffectCount;
    const DspEffectDesc* pEffects;
};

// The host-owned instance record. Bytes named hostNN belong to the host and
// are neither read nor written by the module.
struct DspInstance {
    std::uint8_t host00[8];
    const DspEffectDesc* pEffectDesc;
    DspParamHost* pParamHost;
    std::uint8_t host18[8];
    void* pPrivate;
    void* pBuffer;
    std::uint32_t nPixelFormat;
    // A byte array because the gap starts at 0x34: a 64-bit integer would be aligned to 0x38 and
    // push nSurfaceType away from 0x3C.
    std::uint8_t host34[8];
    std::uint32_t nSurfaceType;
    std::uint32_t nGpuMode;
    std::uint32_t nFieldMode;
    std::uint8_t host48[8];
    void* hGpuModule;
    std::uint8_t host58[8];
    void* pGpuContext;
    void* pGpuKernels;
    std::uint8_t host70[4];
    // renderInArgb uses width and height as the picture of one field, and takes the start and
    // pitch of its lines from fieldLayout.
    std::int32_t nWidth;
    std::int32_t nHeight;
    std::uint8_t host7C[20];
    void* pParamValues;
    std::uint8_t host98[8];
    std::int32_t* pParamChanged;
    std::uint8_t hostA8[8];
    std::int32_t nAspectWidth;
    std::int32_t nAspectHeight;
    std::uint8_t hostB8[16];
    std::int32_t bFixedSize;
    std::uint8_t hostCC[4];
    std::int32_t nThreadCount;
    std::uint8_t hostD4[12];
    // One byte wide, unlike the 32-bit bFixedSize. The 23 host bytes after it run from 0xE1 to
    // 0xF7, so nGpuHandback starts at 0xF8.
    std::uint8_t bHostFlag1;
    std::uint8_t hostE1[23];
    std::uint64_t nGpuHandback;
    std::int32_t nCudaCallMode;
    // renderInArgb sets it on both conversions of an AYUV frame; its ARGB path does not read it.
    std::int32_t nProcessingLevel;
    std::uint8_t host108[4];
    std::uint32_t nRandomSeed;
    std::uint8_t bHostFlag2;
    std::uint8_t host111[23];
    std::uint64_t nGpuValue1;
    std::uint64_t nGpuValue2;
    std::uint8_t host138[4];
    std::int32_t nGpuSelector1;
    std::int32_t nGpuSelector2;
    // Ends the record at 0x148, a multiple of 8, so there is no unnamed tail padding.
    std::uint8_t host144[4];
};

// Exported entry points.
extern "C" {
using DspInitModuleFn = DspHResult (*)(const DspModuleDesc** descriptor);
using DspDeInitModuleFn = DspHResult (*)();
}

// ---- layout checks ----------------------------------------------------------

static_assert(sizeof(void*) == 8, "the records have the 64-bit layout");

// Made up of 8 bytes of integers, four strings (32), two handles (16), and the count and array
// pointer (16): 72 in total.
static_assert(sizeof(DspModuleDesc) == 72, "DspModuleDesc size");
static_assert(offsetof(DspModuleDesc, nVersion) == 0x00, "");
static_assert(offsetof(DspModuleDesc, pszNameId) == 0x08, "");
static_assert(offsetof(DspModuleDesc, pszDescId) == 0x10, "");
static_assert(offsetof(DspModuleDesc, pszAuthor) == 0x18, "");
static_assert(offsetof(DspModuleDesc, pszVendor) == 0x20, "");
static_assert(offsetof(DspModuleDesc, hInstance) == 0x28, "");
static_assert(offsetof(DspModuleDesc, hResModule) == 0x30, "");
static_assert(offsetof(DspModuleDesc, nEffectCount) == 0x38, "");
static_assert(offsetof(DspModuleDesc, pEffects) == 0x40, "");

// The size matters as much as the offsets, because it is the step from one element of pEffects to
// the next.
static_assert(sizeof(DspEffectDesc) == 216, "DspEffectDesc size");
static_assert(offsetof(DspEffectDesc, pszId) == 0x00, "");
static_assert(offsetof(DspEffectDesc, pszNameId) == 0x08, "");
static_assert(offsetof(DspEffectDesc, pszDescId) == 0x10, "");
static_assert(offsetof(DspEffectDesc, pszAuthor) == 0x18, "");
static_assert(offsetof(DspEffectDesc, pszVendor) == 0x20, "");
static_assert(offsetof(DspEffectDesc, nCategory) == 0x28, "");
static_assert(offsetof(DspEffectDesc, nSubclass) == 0x2C, "");
static_assert(offsetof(DspEffectDesc, nField30) == 0x30, "");
static_assert(offsetof(DspEffectDesc, nField34) == 0x34, "");
static_assert(offsetof(DspEffectDesc, nInputCount) == 0x38, "");
static_assert(offsetof(DspEffectDesc, nField3C) == 0x3C, "");
static_assert(offsetof(DspEffectDesc, nField40) == 0x40, "");
static_assert(offsetof(DspEffectDesc, nField44) == 0x44, "");
static_assert(offsetof(DspEffectDesc, nField48) == 0x48, "");
static_assert(offsetof(DspEffectDesc, nField4C) == 0x4C, "");
static_assert(offsetof(DspEffectDesc, nSurfaceMask) == 0x50, "");
static_assert(offsetof(DspEffectDesc, nField54) == 0x54, "");
static_assert(offsetof(DspEffectDesc, nField58) == 0x58, "");
static_assert(offsetof(DspEffectDesc, nField5C) == 0x5C, "");
static_assert(offsetof(DspEffectDesc, nField60) == 0x60, "");
static_assert(offsetof(DspEffectDesc, nField64) == 0x64, "");
static_assert(offsetof(DspEffectDesc, nField68) == 0x68, "");
static_assert(offsetof(DspEffectDesc, nParamCount) == 0x6C, "");
static_assert(offsetof(DspEffectDesc, pParams) == 0x70, "");
static_assert(offsetof(DspEffectDesc, pModule) == 0x78, "");
static_assert(offsetof(DspEffectDesc, nPrivateSize) == 0x80, "");
static_assert(offsetof(DspEffectDesc, pfnCallbacks) == 0x88, "");
// Eight pointers of 8 bytes link the offsets on either side: 0x88 + 0x40 = 0xC8.
static_assert(sizeof(DspCallbackSlots) == 64, "");
static_assert(offsetof(DspEffectDesc, nZeroC8) == 0xC8, "");
static_assert(offsetof(DspEffectDesc, pszSubclass) == 0xD0, "");

static_assert(sizeof(DspParamDesc) == 120, "DspParamDesc size");
static_assert(offsetof(DspParamDesc, pszKey) == 0x00, "");
static_assert(offsetof(DspParamDesc, pszNameId) == 0x08, "");
static_assert(offsetof(DspParamDesc, pszDescId) == 0x10, "");
static_assert(offsetof(DspParamDesc, pMin) == 0x18, "");
static_assert(offsetof(DspParamDesc, pMax) == 0x20, "");
static_assert(offsetof(DspParamDesc, pDefault) == 0x28, "");
static_assert(offsetof(DspParamDesc, pValue4) == 0x30, "");
static_assert(offsetof(DspParamDesc, pValue5) == 0x38, "");
static_assert(offsetof(DspParamDesc, pValue6) == 0x40, "");
static_assert(offsetof(DspParamDesc, nZero48) == 0x48, "");
static_assert(offsetof(DspParamDesc, nZero50) == 0x50, "");
static_assert(offsetof(DspParamDesc, nType) == 0x54, "");
static_assert(offsetof(DspParamDesc, nControl) == 0x58, "");
static_assert(offsetof(DspParamDesc, nSize) == 0x5C, "");
static_assert(offsetof(DspParamDesc, nFlag60) == 0x60, "");
static_assert(offsetof(DspParamDesc, nZero64) == 0x64, "");
static_assert(offsetof(DspParamDesc, nIndex) == 0x70, "");
static_assert(offsetof(DspParamDesc, nZero74) == 0x74, "");

// offsetof is sure to work only on standard-layout types, so the record has to stay free of
// virtual functions and of members with mixed access.
static_assert(sizeof(DspInstance) == 0x148, "DspInstance size");
static_assert(offsetof(DspInstance, pEffectDesc) == 0x08, "");
static_assert(offsetof(DspInstance, pParamHost) == 0x10, "");
static_assert(offsetof(DspInstance, pPrivate) == 0x20, "");
static_assert(offsetof(DspInstance, pBuffer) == 0x28, "");
static_assert(offsetof(DspInstance, nPixelFormat) == 0x30, "");
// Named fields also guard the host gaps before them: with host34 at 4 bytes instead of 8,
// nSurfaceType would land at 0x38 and fail here.
static_assert(offsetof(DspInstance, nSurfaceType) == 0x3C, "");
static_assert(offsetof(DspInstance, nGpuMode) == 0x40, "");
static_assert(offsetof(DspInstance, nFieldMode) == 0x44, "");
static_assert(offsetof(DspInstance, hGpuModule) == 0x50, "");
static_assert(offsetof(DspInstance, pGpuContext) == 0x60, "");
static_assert(offsetof(DspInstance, pGpuKernels) == 0x68, "");
static_assert(offsetof(DspInstance, nWidth) == 0x74, "");
static_assert(offsetof(DspInstance, nHeight) == 0x78, "");
static_assert(offsetof(DspInstance, pParamValues) == 0x90, "");
static_assert(offsetof(DspInstance, pParamChanged) == 0xA0, "");
static_assert(offsetof(DspInstance, nAspectWidth) == 0xB0, "");
static_assert(offsetof(DspInstance, nAspectHeight) == 0xB4, "");
static_assert(offsetof(DspInstance, bFixedSize) == 0xC8, "");
static_assert(offsetof(DspInstance, nThreadCount) == 0xD0, "");
static_assert(offsetof(DspInstance, bHostFlag1) == 0xE0, "");
static_assert(offsetof(DspInstance, nGpuHandback) == 0xF8, "");
static_assert(offsetof(DspInstance, nCudaCallMode) == 0x100, "");
static_assert(offsetof(DspInstance, nProcessingLevel) == 0x104, "");
static_assert(offsetof(DspInstance, nRandomSeed) == 0x10C, "");
static_assert(offsetof(DspInstance, bHostFlag2) == 0x110, "");
static_assert(offsetof(DspInstance, nGpuValue1) == 0x128, "");
static_assert(offsetof(DspInstance, nGpuValue2) == 0x130, "");
static_assert(offsetof(DspInstance, nGpuSelector1) == 0x13C, "");
static_assert(offsetof(DspInstance, nGpuSelector2) == 0x140, "");
