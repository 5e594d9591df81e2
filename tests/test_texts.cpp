// The module's English texts, read as a host reads them: through the resource
// library the module finds beside itself. Every catalogue key has its text,
// no text names a key the catalogue lacks, and without a resource library the
// names fall back to those made from the keys.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "host/host.h"
#include "tests/support/support.h"

namespace dspfx::test {
namespace {

bool hasUnit(std::uint32_t type)
{
    return type == kDspParamByte || type == kDspParamInt || type == kDspParamFloat || type == kDspParamPoint ||
           type == kDspParamRect;
}

std::string base(const char* key) { return std::string(key).substr(0, std::string(key).find(';')); }

// Every key the catalogue asks a text for, with whether it must be there.
std::set<std::string> catalogueKeys(const DspModuleDesc& desc)
{
    std::set<std::string> keys{desc.pszNameId, desc.pszDescId};
    for (std::uint64_t e = 0; e < desc.nEffectCount; ++e) {
        const DspEffectDesc& effect = desc.pEffects[e];
        const std::string id = effect.pszId;
        keys.insert({base(effect.pszNameId), effect.pszDescId, id + ".Author", id + ".Vendor"});
        for (std::uint32_t k = 0; k < effect.nParamCount; ++k) {
            const DspParamDesc& param = effect.pParams[k];
            keys.insert(base(param.pszNameId));
            keys.insert(id + "." + param.pszKey);
            if (param.pszDescId)
                keys.insert(param.pszDescId);
            if (hasUnit(param.nType))
                keys.insert(id + "." + param.pszKey + ".Unit");
            for (const std::string& item : host::enumItems(param.pszNameId))
                keys.insert(base(param.pszNameId) + ";" + item);
        }
    }
    return keys;
}

TEST(Texts, EveryCatalogueKeyHasItsTextAndNoOtherKeyHasOne)
{
    const DspModuleDesc& desc = module().descriptor();
    const host::Texts& texts = host::moduleTexts(desc);
    ASSERT_FALSE(texts.empty()) << "no texts: the resource library beside " << modulePath() << " is missing";
    const std::set<std::string> keys = catalogueKeys(desc);
    for (const std::string& key : keys) {
        const std::string* text = texts.find(key);
        EXPECT_TRUE(text && !text->empty()) << "no text for " << key;
    }
    for (const auto& entry : texts.entries())
        EXPECT_TRUE(keys.count(entry.first)) << "a text for " << entry.first << ", which the catalogue does not have";
}

// What a host shows: the texts, by effect and parameter.
TEST(Texts, HostNamesComeFromTheTexts)
{
    const DspEffectDesc& fishEye = effect("FishEye");
    EXPECT_EQ(host::effectTitle(fishEye), "Fish Eye");
    EXPECT_NE(host::effectDescription(fishEye).find("wide-angle lens"), std::string::npos);
    EXPECT_EQ(host::effectAuthor(fishEye), "dspfx");
    EXPECT_EQ(host::effectVendor(fishEye), "dspfx");
    EXPECT_EQ(host::paramTitle(fishEye, 0), "Degree");
    EXPECT_NE(host::paramDescription(fishEye, 0).find("bend"), std::string::npos);
    EXPECT_EQ(host::paramUnit(fishEye, 3), "fraction of the frame");
    EXPECT_EQ(host::paramUnit(fishEye, 2), "");

    // The same key means something else in another effect.
    const DspEffectDesc& glass = effect("Glass");
    EXPECT_NE(host::paramDescription(glass, 0), host::paramDescription(fishEye, 0));
    EXPECT_EQ(host::paramUnit(glass, 0), "pixels");

    const DspEffectDesc& moon = effect("MoonLight");
    EXPECT_EQ(host::paramTitle(moon, 3), "Soft Edge");
    EXPECT_EQ(host::itemTitle(moon, 2, 1), "Circle");
    EXPECT_EQ(host::itemTitle(moon, 2, 2), "");
    // Parameters answer to the texts' names as well as to the keys' names.
    EXPECT_EQ(host::findParam(moon, "soft edge"), 3);
    EXPECT_EQ(host::findParam(moon, "Depth"), 3);
    EXPECT_EQ(host::moduleTitle(module().descriptor()), "dspfx video effects");
}

const char kSmallTable[] = "IDS_DSP_Vi_FishEye_Name\0Lens\0DSP_Vi_x.P1\0unused\0IDS_half";

const char* smallTable(std::size_t* size)
{
    *size = sizeof(kSmallTable) - 1;
    return kSmallTable;
}

// A module that serves as its own resource library: names made from the
// keys, the descriptor's own author and vendor, no descriptions; then the
// fallback texts a plugin hands in.
TEST(Texts, WithoutAResourceLibraryTheKeysGiveTheNames)
{
    DspModuleDesc alone = module().descriptor();
    alone.hResModule = alone.hInstance;
    DspEffectDesc fishEye = effect("FishEye");
    fishEye.pModule = &alone;
    EXPECT_TRUE(host::moduleTexts(alone).empty());
    EXPECT_EQ(host::effectTitle(fishEye), "FishEye");
    EXPECT_EQ(host::effectDescription(fishEye), "");
    EXPECT_EQ(host::effectAuthor(fishEye), fishEye.pszAuthor);
    EXPECT_EQ(host::paramTitle(fishEye, 3), "Position");
    EXPECT_EQ(host::paramDescription(fishEye, 0), "");
    EXPECT_EQ(host::paramUnit(fishEye, 0), "");

    DspEffectDesc moon = effect("MoonLight");
    moon.pModule = &alone;
    EXPECT_EQ(host::paramTitle(moon, 3), "Depth");
    EXPECT_EQ(host::itemTitle(moon, 2, 1), "circle");
    EXPECT_EQ(host::findParam(moon, "soft edge"), -1);

    host::setFallbackTexts(smallTable);
    EXPECT_EQ(host::effectTitle(fishEye), "Lens");
    EXPECT_EQ(host::paramTitle(fishEye, 3), "Position");
    // The unterminated last key is no entry.
    EXPECT_EQ(host::moduleTexts(alone).entries().size(), 2u);
    host::setFallbackTexts(nullptr);
    EXPECT_EQ(host::effectTitle(fishEye), "FishEye");
}

} // namespace
} // namespace dspfx::test
