// The two exported entry points: ORX_DSP_InitModule hands out the module
// descriptor and finds the language resource library beside the module;
// ORX_DSP_DeInitModule releases it.
#include "module/catalogue.h"
#include "module/kept_buffers.h"
#include "platform/platform.h"
#include "pool/shared_pool.h"

#if defined(_WIN32)
#define DSPFX_EXPORT extern "C" __declspec(dllexport)
#else
#define DSPFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace dspfx {
namespace {

// The module's own handle, recorded when the module is loaded.
struct RecordModuleHandle {
    RecordModuleHandle() { g_moduleDescriptor.hInstance = platform::selfModule(); }
} g_recordModuleHandle;

// The module path with the file name's extension removed: only a dot after
// the last directory separator starts an extension.
platform::Path basePath(const platform::Path& path)
{
    std::size_t separator = path.find_last_of(PLATFORM_TEXT("/\\"));
    std::size_t dot = path.rfind(PLATFORM_TEXT('.'));
    if (dot != platform::Path::npos && (separator == platform::Path::npos || dot > separator))
        return path.substr(0, dot);
    return path;
}

// Loads a candidate that exists; true when it existed (loaded or not).
bool tryCandidate(const platform::Path& candidate)
{
    if (candidate.size() >= platform::kMaxPath || !platform::fileExists(candidate))
        return false;
    void* library = platform::loadLibrary(candidate);
    g_moduleDescriptor.hResModule = library ? library : g_moduleDescriptor.hInstance;
    return true;
}

void locateResourceLibrary()
{
    const platform::Path base = basePath(platform::selfModulePath());
    const platform::Path suffix = platform::resourceLibrarySuffix();
    if (!base.empty()) {
        const platform::Path language = platform::userLanguageTag();
        if (!language.empty() && tryCandidate(base + PLATFORM_TEXT("_") + language + suffix))
            return;
        if (tryCandidate(base + PLATFORM_TEXT("_RES") + suffix))
            return;
    }
    if (!g_moduleDescriptor.hResModule)
        g_moduleDescriptor.hResModule = g_moduleDescriptor.hInstance;
}

} // namespace
} // namespace dspfx

DSPFX_EXPORT DspHResult ORX_DSP_InitModule(const DspModuleDesc** descriptor)
{
    if (!descriptor)
        return kDspFail;
    *descriptor = &dspfx::g_moduleDescriptor;
    try {
        dspfx::locateResourceLibrary();
    } catch (...) {
        // Building a path can only fail for lack of memory; the module then
        // serves as its own resource library.
        if (!dspfx::g_moduleDescriptor.hResModule)
            dspfx::g_moduleDescriptor.hResModule = dspfx::g_moduleDescriptor.hInstance;
    }
    return kDspOk;
}

DSPFX_EXPORT DspHResult ORX_DSP_DeInitModule()
{
    using dspfx::g_moduleDescriptor;
    // The shared pool's workers run module code, so they end before the
    // module can be unloaded.
    dspfx::releaseSharedWorkerPool();
    dspfx::releaseAllKeptBuffers();
    if (g_moduleDescriptor.hResModule && g_moduleDescriptor.hResModule != g_moduleDescriptor.hInstance)
        platform::unloadLibrary(g_moduleDescriptor.hResModule);
    g_moduleDescriptor.hResModule = nullptr;
    return kDspOk;
}
