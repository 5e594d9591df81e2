// The shared callbacks and the calling-order rules, driven through the
// exported callback slots on instance records built here as a host would
// build them: zero-filled, with a zero-filled private block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/abi.h"
#include "module/catalogue.h"
#include "module/effect_definition.h"
#include "module/shared_callbacks.h"
#include "platform/platform.h"
#include "tests/support/support.h"

namespace dspfx::test {

// A parameter host that counts its calls and, like a host may, hands the
// module a different parameter block while it is being called.
class CountingParamHost : public DspParamHost {
public:
    void BeginInitParams() override
    {
        ++calls;
        if (instance && swapTo)
            instance->pParamValues = swapTo;
    }

    int calls = 0;
    DspInstance* instance = nullptr;
    void* swapTo = nullptr;
};

namespace {

// One instance record with its private block, zero-filled.
struct Record {
    explicit Record(const DspEffectDesc& effect)
        : privateBlock(static_cast<std::size_t>((effect.nPrivateSize + 7) / 8), 0)
    {
        inst.pEffectDesc = &effect;
        inst.pPrivate = privateBlock.data();
    }
    std::vector<std::uint8_t> recordBytes() const
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&inst);
        return std::vector<std::uint8_t>(p, p + sizeof(DspInstance));
    }
    void* field(int n) const { return reinterpret_cast<void*>(privateBlock[n]); }

    DspInstance inst{};
    std::vector<std::uint64_t> privateBlock;
};

class Callbacks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_library = platform::loadLibrary(platform::toPath(modulePath()));
        ASSERT_NE(s_library, nullptr) << modulePath() << ": " << platform::lastLoadError();
        auto init = reinterpret_cast<DspInitModuleFn>(platform::findSymbol(s_library, "ORX_DSP_InitModule"));
        ASSERT_NE(init, nullptr);
        ASSERT_EQ(init(&s_desc), kDspOk);
    }
    static void TearDownTestSuite()
    {
        if (!s_library)
            return;
        auto deinit = reinterpret_cast<DspDeInitModuleFn>(platform::findSymbol(s_library, "ORX_DSP_DeInitModule"));
        if (deinit)
            deinit();
        platform::unloadLibrary(s_library);
        s_library = nullptr;
        s_desc = nullptr;
    }
    void SetUp() override { ASSERT_NE(s_desc, nullptr) << "the module did not open"; }

    static int effectCount() { return static_cast<int>(s_desc->nEffectCount); }
    static const DspEffectDesc& effect(int i) { return s_desc->pEffects[i]; }
    static const DspEffectDesc& effect(const char* id)
    {
        for (int i = 0; i < effectCount(); ++i)
            if (std::strcmp(effect(i).pszId, id) == 0)
                return effect(i);
        ADD_FAILURE() << "no effect " << id;
        return effect(0);
    }

    static platform::ModuleHandle s_library;
    static const DspModuleDesc* s_desc;
};

platform::ModuleHandle Callbacks::s_library = nullptr;
const DspModuleDesc* Callbacks::s_desc = nullptr;

// The registered effects whose definitions pass the test, by identifier.
template <class Pick>
std::vector<const char*> definedEffects(Pick pick)
{
    std::vector<const char*> ids;
    for (const EffectDefinition* definition : registeredEffects())
        if (pick(definition->desc(&g_moduleDescriptor)))
            ids.push_back(definition->id());
    return ids;
}

std::vector<const char*> transitions()
{
    return definedEffects([](const DspEffectDesc& e) { return e.nCategory == kDspCategoryTransition; });
}
std::vector<const char*> prepareKernel()
{
    return definedEffects([](const DspEffectDesc& e) { return e.pfnCallbacks.pfnPrepare == DspPrepareKernel; });
}
// Effects whose Close and Unprepare are the check-only or the pool-release
// callback.
std::vector<const char*> holdNothingOrPool()
{
    return definedEffects([](const DspEffectDesc& e) {
        auto nothingOrPool = [](DspInstanceCallback fn) { return fn == DspCheckOnly || fn == DspReleasePool; };
        return nothingOrPool(e.pfnCallbacks.pfnClose) && nothingOrPool(e.pfnCallbacks.pfnUnprepare);
    });
}

TEST_F(Callbacks, EverySlotFailsForANullInstance)
{
    ASSERT_GT(effectCount(), 0);
    for (int i = 0; i < effectCount(); ++i) {
        const DspCallbackSlots& s = effect(i).pfnCallbacks;
        SCOPED_TRACE(effect(i).pszId);
        for (DspInstanceCallback fn : {s.pfnInitParams, s.pfnClose, s.pfnProcess, s.pfnPrepare, s.pfnUnprepare}) {
            ASSERT_NE(fn, nullptr);
            EXPECT_EQ(fn(nullptr), kDspFail);
        }
        ASSERT_NE(s.pfnSetInput, nullptr);
        EXPECT_EQ(s.pfnSetInput(0, nullptr), kDspFail);
        EXPECT_EQ(s.pfnSetInput(1, nullptr), kDspFail);
    }
}

// A record whose private block is missing (a host that sized it wrongly or
// freed it) is refused by every slot that needs the block, never read.
TEST_F(Callbacks, NoSlotReadsAMissingPrivateBlock)
{
    for (int i = 0; i < effectCount(); ++i) {
        const DspEffectDesc& e = effect(i);
        SCOPED_TRACE(e.pszId);
        DspInstance inst{};
        inst.pEffectDesc = &e;
        const DspCallbackSlots& s = e.pfnCallbacks;
        // Prepare may succeed where it keeps nothing (the check-only one).
        s.pfnPrepare(&inst);
        EXPECT_NE(s.pfnProcess(&inst), kDspOk);
        EXPECT_EQ(s.pfnSetInput(0, &inst), kDspFail);
        // Releasing what was never made is not an error.
        EXPECT_EQ(s.pfnUnprepare(&inst), kDspOk);
        EXPECT_EQ(s.pfnClose(&inst), kDspOk);
    }
}

// A filter keeps its input in the first 8-byte field whatever the index; a
// transition keeps index 0 there and any other index in the second field.
TEST_F(Callbacks, SetInputStoresTheBuffer)
{
    struct Case {
        std::int32_t index;
        int filterField;
        int transitionField;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {5, 0, 1}, {-1, 0, 1}};
    std::uint8_t frame[16];
    for (int i = 0; i < effectCount(); ++i) {
        const DspEffectDesc& e = effect(i);
        const bool transition = e.nCategory == kDspCategoryTransition;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(e.pszId) + " index " + std::to_string(c.index));
            Record r(e);
            for (std::size_t f = 0; f < r.privateBlock.size(); ++f)
                r.privateBlock[f] = 0x1111111111111111ull * (f + 1);
            std::vector<std::uint64_t> expected = r.privateBlock;
            r.inst.pBuffer = frame;
            const std::vector<std::uint8_t> before = r.recordBytes();
            EXPECT_EQ(e.pfnCallbacks.pfnSetInput(c.index, &r.inst), kDspOk);
            expected[transition ? c.transitionField : c.filterField] = reinterpret_cast<std::uintptr_t>(frame);
            EXPECT_EQ(r.privateBlock, expected);
            EXPECT_EQ(r.recordBytes(), before);
        }
    }
}

TEST_F(Callbacks, PrepareSetsTheHostFlags)
{
    int kernelsObject = 0;
    ASSERT_FALSE(transitions().empty());
    ASSERT_FALSE(prepareKernel().empty());
    for (const char* id : transitions()) {
        SCOPED_TRACE(id);
        Record r(effect(id));
        r.inst.pGpuKernels = &kernelsObject;
        std::vector<std::uint8_t> expected = r.recordBytes();
        expected[offsetof(DspInstance, bHostFlag1)] = 1;
        EXPECT_EQ(r.inst.pEffectDesc->pfnCallbacks.pfnPrepare(&r.inst), kDspOk);
        EXPECT_EQ(r.recordBytes(), expected);
        EXPECT_EQ(r.privateBlock, std::vector<std::uint64_t>(r.privateBlock.size(), 0));
    }
    for (const char* id : prepareKernel()) {
        SCOPED_TRACE(id);
        Record r(effect(id));
        r.inst.pGpuKernels = &kernelsObject;
        std::vector<std::uint8_t> expected = r.recordBytes();
        expected[offsetof(DspInstance, bHostFlag1)] = 1;
        expected[offsetof(DspInstance, bHostFlag2)] = 1;
        EXPECT_EQ(r.inst.pEffectDesc->pfnCallbacks.pfnPrepare(&r.inst), kDspOk);
        EXPECT_EQ(r.recordBytes(), expected);
        std::vector<std::uint64_t> expectedBlock(r.privateBlock.size(), 0);
        expectedBlock[2] = reinterpret_cast<std::uintptr_t>(&kernelsObject);
        EXPECT_EQ(r.privateBlock, expectedBlock);
    }
}

// InitParams calls the parameter host once, then writes every default, nSize
// bytes each and without gaps, into the block pParamValues names after that
// call; nothing past the packed values is touched.
TEST_F(Callbacks, InitParamsWritesTheDefaultsPacked)
{
    constexpr std::uint8_t kUntouched = 0xEE;
    for (int i = 0; i < effectCount(); ++i) {
        const DspEffectDesc& e = effect(i);
        SCOPED_TRACE(e.pszId);
        std::vector<std::uint8_t> expected;
        for (std::uint32_t k = 0; k < e.nParamCount; ++k) {
            const auto* cell = static_cast<const std::uint8_t*>(e.pParams[k].pDefault);
            expected.insert(expected.end(), cell, cell + e.pParams[k].nSize);
        }
        const std::size_t packed = expected.size();
        expected.resize(packed + 32, kUntouched);

        Record r(e);
        std::vector<std::uint8_t> oldBlock(packed + 32, kUntouched);
        std::vector<std::uint8_t> newBlock(packed + 32, kUntouched);
        CountingParamHost paramHost;
        paramHost.instance = &r.inst;
        paramHost.swapTo = newBlock.data();
        r.inst.pParamHost = &paramHost;
        r.inst.pParamValues = oldBlock.data();

        EXPECT_EQ(e.pfnCallbacks.pfnInitParams(&r.inst), kDspOk);
        EXPECT_EQ(paramHost.calls, 1);
        EXPECT_EQ(newBlock, expected);
        EXPECT_EQ(oldBlock, std::vector<std::uint8_t>(packed + 32, kUntouched));
        if (e.nParamCount == 0) {
            EXPECT_EQ(newBlock, std::vector<std::uint8_t>(32, kUntouched));
        }
    }
}

// Close and Unprepare of effects that hold nothing (or only a pool that was
// never made) succeed in any order and any number of times.
TEST_F(Callbacks, UnprepareAndCloseInAnyOrder)
{
    ASSERT_FALSE(holdNothingOrPool().empty());
    for (const char* id : holdNothingOrPool()) {
        const DspEffectDesc& e = effect(id);
        SCOPED_TRACE(id);
        Record r(e);
        const std::vector<std::uint8_t> before = r.recordBytes();
        EXPECT_EQ(e.pfnCallbacks.pfnUnprepare(&r.inst), kDspOk);
        EXPECT_EQ(e.pfnCallbacks.pfnClose(&r.inst), kDspOk);
        EXPECT_EQ(e.pfnCallbacks.pfnClose(&r.inst), kDspOk);
        EXPECT_EQ(e.pfnCallbacks.pfnUnprepare(&r.inst), kDspOk);
        EXPECT_EQ(r.recordBytes(), before);
        EXPECT_EQ(r.privateBlock, std::vector<std::uint64_t>(r.privateBlock.size(), 0));
    }
}

// GlassTile holds nothing at all: its Prepare is the check-only callback too.
TEST_F(Callbacks, CheckOnlyPrepareChangesNothing)
{
    Record r(effect("DSP_VI_GlassTile"));
    r.inst.nWidth = 64;
    r.inst.nHeight = 48;
    const std::vector<std::uint8_t> before = r.recordBytes();
    EXPECT_EQ(r.inst.pEffectDesc->pfnCallbacks.pfnPrepare(&r.inst), kDspOk);
    EXPECT_EQ(r.recordBytes(), before);
    EXPECT_EQ(r.privateBlock, std::vector<std::uint64_t>(r.privateBlock.size(), 0));
}

} // namespace
} // namespace dspfx::test
