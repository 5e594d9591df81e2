// The resource-library lookup of ORX_DSP_InitModule on POSIX: a copy of the
// module in a fresh directory whose name contains dots, real loadable
// candidates (copies of tiny_resource.so) and unloadable ones beside it,
// and the user's language from LC_ALL, LC_MESSAGES and LANG. Every case uses
// its own copy, so each starts from a freshly loaded module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "module/abi.h"
#include "platform/platform.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoadReport = "DSPFX_TINY_RESOURCE";

std::string loadReport()
{
    const char* value = std::getenv(kLoadReport);
    return value ? value : "";
}

// Sets the three locale variables for one case and restores them after.
class LocaleScope {
public:
    LocaleScope(const char* lcAll, const char* lcMessages, const char* lang)
    {
        for (int i = 0; i < 3; ++i) {
            const char* old = std::getenv(kNames[i]);
            m_had[i] = old != nullptr;
            m_old[i] = old ? old : "";
        }
        assign(0, lcAll);
        assign(1, lcMessages);
        assign(2, lang);
    }
    ~LocaleScope()
    {
        for (int i = 0; i < 3; ++i)
            assign(i, m_had[i] ? m_old[i].c_str() : nullptr);
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    static void assign(int i, const char* value)
    {
        if (value)
            setenv(kNames[i], value, 1);
        else
            unsetenv(kNames[i]);
    }
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    bool m_had[3];
    std::string m_old[3];
};

// A copy of the built module in its own directory /tmp/fx.2.XXXXXX.
class ModuleCopy {
public:
    explicit ModuleCopy(const std::string& fileName = "dspfx.so")
    {
        std::string pattern = (fs::temp_directory_path() / "fx.2.XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            ADD_FAILURE() << "cannot make a temporary directory";
            return;
        }
        m_dir = buffer.data();
        m_path = m_dir + "/" + fileName;
        fs::copy_file(modulePath(), m_path);
    }
    ~ModuleCopy()
    {
        if (m_library) {
            platform::unloadLibrary(m_library);
        }
        if (!m_dir.empty()) {
            std::error_code ignored;
            fs::remove_all(m_dir, ignored);
        }
    }
    ModuleCopy(const ModuleCopy&) = delete;
    ModuleCopy& operator=(const ModuleCopy&) = delete;

    std::string pathOf(const std::string& name) const { return m_dir + "/" + name; }

    // A loadable library under that name beside the module.
    void placeLibrary(const std::string& name) const
    {
        fs::copy_file(besideExecutable("tiny_resource.so"), pathOf(name));
    }
    // A file under that name that exists but is no library.
    void placeText(const std::string& name) const { std::ofstream(pathOf(name)) << "not a library\n"; }

    bool load()
    {
        m_library = platform::loadLibrary(m_path);
        if (!m_library)
            return false;
        m_init = reinterpret_cast<DspInitModuleFn>(platform::findSymbol(m_library, "ORX_DSP_InitModule"));
        m_deinit = reinterpret_cast<DspDeInitModuleFn>(platform::findSymbol(m_library, "ORX_DSP_DeInitModule"));
        return m_init && m_deinit;
    }
    DspHResult init(const DspModuleDesc** out) const { return m_init(out); }
    DspHResult deinit() const { return m_deinit(); }

    // The handle of the library already loaded from that file; null when
    // loading it had to bring it in fresh.
    platform::ModuleHandle handleOf(const std::string& name) const
    {
        platform::ModuleHandle handle = platform::loadLibrary(pathOf(name));
        if (handle)
            platform::unloadLibrary(handle);
        return handle;
    }

private:
    std::string m_dir;
    std::string m_path;
    platform::ModuleHandle m_library = nullptr;
    DspInitModuleFn m_init = nullptr;
    DspDeInitModuleFn m_deinit = nullptr;
};

struct LookupCase {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::vector<std::string> candidates; // loadable files beside dspfx.so
    const char* expected;                // the file loaded, or null: the module itself
};

TEST(ResourceLibrary, TheLanguageCandidateComesFirstThenRes)
{
    const LookupCase cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", {"dspfx_DEU.so", "dspfx_RES.so"}, "dspfx_DEU.so"},
        {nullptr, nullptr, "de_DE.UTF-8", {"dspfx_RES.so"}, "dspfx_RES.so"},
        {nullptr, nullptr, "de_DE.UTF-8", {}, nullptr},
        {nullptr, nullptr, "en_GB.UTF-8", {"dspfx_ENU.so", "dspfx_ENG.so"}, "dspfx_ENG.so"},
        // LC_ALL overrides LC_MESSAGES, which overrides LANG; empty means unset.
        {"fr_FR.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", {"dspfx_DEU.so", "dspfx_FRA.so"}, "dspfx_FRA.so"},
        {nullptr, "de_DE.UTF-8", "fr_FR.UTF-8", {"dspfx_DEU.so", "dspfx_FRA.so"}, "dspfx_DEU.so"},
        {"", "de_DE.UTF-8", "fr_FR.UTF-8", {"dspfx_DEU.so", "dspfx_FRA.so"}, "dspfx_DEU.so"},
        // The C locale, or none at all, names no language: only RES is tried.
        {nullptr, nullptr, "C", {"dspfx_DEU.so", "dspfx_RES.so"}, "dspfx_RES.so"},
        {"POSIX", nullptr, "de_DE.UTF-8", {"dspfx_DEU.so", "dspfx_RES.so"}, "dspfx_RES.so"},
        {nullptr, nullptr, nullptr, {"dspfx_DEU.so", "dspfx_RES.so"}, "dspfx_RES.so"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "(unset)") + " LC_MESSAGES=" +
                     (c.lcMessages ? c.lcMessages : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)"));
        LocaleScope locale(c.lcAll, c.lcMessages, c.lang);
        unsetenv(kLoadReport);
        ModuleCopy copy;
        for (const std::string& name : c.candidates)
            copy.placeLibrary(name);
        ASSERT_TRUE(copy.load());

        const DspModuleDesc* desc = nullptr;
        ASSERT_EQ(copy.init(&desc), kDspOk);
        ASSERT_NE(desc, nullptr);
        ASSERT_NE(desc->hInstance, nullptr);
        if (c.expected) {
            EXPECT_EQ(loadReport(), "loaded");
            EXPECT_EQ(desc->hResModule, copy.handleOf(c.expected));
            EXPECT_NE(desc->hResModule, desc->hInstance);
        } else {
            EXPECT_EQ(loadReport(), "");
            EXPECT_EQ(desc->hResModule, desc->hInstance);
        }

        EXPECT_EQ(copy.deinit(), kDspOk);
        EXPECT_EQ(desc->hResModule, nullptr);
        EXPECT_EQ(loadReport(), c.expected ? "unloaded" : "");
    }
}

// A candidate that exists but does not load ends the search: the module
// serves as its own resource library, even with a loadable RES beside it.
TEST(ResourceLibrary, AnUnloadableCandidateLeavesTheModuleItself)
{
    struct Case {
        const char* lang;
        const char* text;
        std::vector<std::string> libraries;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "dspfx_DEU.so", {"dspfx_RES.so"}},
        {"C", "dspfx_RES.so", {"dspfx_DEU.so"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.text);
        LocaleScope locale(nullptr, nullptr, c.lang);
        unsetenv(kLoadReport);
        ModuleCopy copy;
        copy.placeText(c.text);
        for (const std::string& name : c.libraries)
            copy.placeLibrary(name);
        ASSERT_TRUE(copy.load());
        const DspModuleDesc* desc = nullptr;
        ASSERT_EQ(copy.init(&desc), kDspOk);
        EXPECT_EQ(desc->hResModule, desc->hInstance);
        EXPECT_EQ(loadReport(), "");
        EXPECT_EQ(copy.deinit(), kDspOk);
        EXPECT_EQ(desc->hResModule, nullptr);
    }
}

// With no candidate the module is its own resource library; a second call
// keeps it, and closing unloads nothing: the module stays usable.
TEST(ResourceLibrary, NeitherCandidatePresent)
{
    LocaleScope locale(nullptr, nullptr, "de_DE.UTF-8");
    ModuleCopy copy;
    ASSERT_TRUE(copy.load());
    const DspModuleDesc* desc = nullptr;
    ASSERT_EQ(copy.init(&desc), kDspOk);
    void* const self = desc->hInstance;
    const std::uint64_t effects = desc->nEffectCount;
    EXPECT_EQ(desc->hResModule, self);
    const DspModuleDesc* again = nullptr;
    ASSERT_EQ(copy.init(&again), kDspOk);
    EXPECT_EQ(again, desc);
    EXPECT_EQ(desc->hResModule, self);

    EXPECT_EQ(copy.deinit(), kDspOk);
    EXPECT_EQ(desc->hResModule, nullptr);
    EXPECT_EQ(desc->hInstance, self);
    // Still loaded and working.
    EXPECT_EQ(copy.init(&again), kDspOk);
    EXPECT_EQ(desc->hResModule, self);
    EXPECT_EQ(desc->nEffectCount, effects);
    EXPECT_EQ(copy.deinit(), kDspOk);
}

// A null out pointer fails and changes nothing, before and after a lookup.
TEST(ResourceLibrary, NullOutPointer)
{
    LocaleScope locale(nullptr, nullptr, "de_DE.UTF-8");
    unsetenv(kLoadReport);
    ModuleCopy copy;
    copy.placeLibrary("dspfx_DEU.so");
    ASSERT_TRUE(copy.load());
    EXPECT_EQ(copy.init(nullptr), kDspFail);
    EXPECT_EQ(loadReport(), ""); // nothing was looked up

    const DspModuleDesc* desc = nullptr;
    ASSERT_EQ(copy.init(&desc), kDspOk);
    void* const resource = desc->hResModule;
    ASSERT_EQ(resource, copy.handleOf("dspfx_DEU.so"));
    EXPECT_EQ(copy.init(nullptr), kDspFail);
    EXPECT_EQ(desc->hResModule, resource);

    EXPECT_EQ(copy.deinit(), kDspOk);
    EXPECT_EQ(copy.init(nullptr), kDspFail);
    EXPECT_EQ(desc->hResModule, nullptr);
}

// Only the file name's extension is cut: dots in the directory name and
// earlier dots in the file name stay.
TEST(ResourceLibrary, OnlyTheLastDotOfTheFileNameIsCut)
{
    LocaleScope locale(nullptr, nullptr, "de_DE.UTF-8");
    ModuleCopy copy("effects.v2.so");
    copy.placeLibrary("effects_DEU.so");
    copy.placeLibrary("effects.v2_DEU.so");
    ASSERT_TRUE(copy.load());
    const DspModuleDesc* desc = nullptr;
    ASSERT_EQ(copy.init(&desc), kDspOk);
    EXPECT_EQ(desc->hResModule, copy.handleOf("effects.v2_DEU.so"));
    EXPECT_EQ(copy.deinit(), kDspOk);
}

} // namespace
} // namespace dspfx::test
