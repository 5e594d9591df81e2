// Digests of every effect's frames over a matrix of settings, for comparing
// two builds byte for byte: run it with each build's module and compare the
// lines (bench/compare_outputs.sh does both and diffs them).
//
//   output_digest MODULE [WxH ...]
//
// One line per case: effect, size, format, threads, aspect, parameter set,
// progress, and a 64-bit FNV-1a digest of two consecutive frames rendered
// through the host library's frame renderer into an output that starts as
// garbage. Cases: ARGB and AYUV, 1 and 5 threads (Wind, whose bands draw
// from the generators of the threads that run them, on 1 only), square and
// 4:3 pixels, the default, lowest and highest parameter values, and
// transitions at progress 0, 0.25, 0.5, 0.9 and 1. The input is a picture of
// gradients, blocks and noise.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/frames.h"
#include "host/host.h"

namespace {

using namespace dspfx;

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes, std::uint64_t hash)
{
    for (std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::uint32_t nextRandom(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Gradients crossed by blocks of flat colour, with a little noise: edges for
// the edge effects, flat areas and smooth ramps for the others.
std::vector<std::uint8_t> picture(int width, int height, std::uint32_t seed)
{
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * width + x) * 4];
            const bool block = ((x * 7 / width) + (y * 5 / height)) % 3 == 0;
            const int noise = static_cast<int>(nextRandom(state) % 17) - 8;
            const int r = block ? 230 : 255 * x / width;
            const int g = block ? 40 : 255 * y / height;
            const int b = block ? 90 : 255 * (x + y) / (width + height);
            p[0] = static_cast<std::uint8_t>(std::min(255, std::max(0, b + noise)));
            p[1] = static_cast<std::uint8_t>(std::min(255, std::max(0, g + noise)));
            p[2] = static_cast<std::uint8_t>(std::min(255, std::max(0, r + noise)));
            p[3] = static_cast<std::uint8_t>(x % 5 == 0 ? 128 : 255);
        }
    return frame;
}

enum class Values { Default, Lowest, Highest };
const char* const kValueNames[] = {"default", "lowest", "highest"};

void setValues(host::FrameRenderer& renderer, Values values)
{
    if (values != Values::Default)
        renderer.instance().setParamsToBound(values == Values::Lowest, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: output_digest MODULE [WxH ...]\n");
        return 2;
    }
    std::vector<std::pair<int, int>> sizes;
    for (int i = 2; i < argc; ++i) {
        int w = 0, h = 0;
        if (std::sscanf(argv[i], "%dx%d", &w, &h) != 2 || w < 1 || h < 1) {
            std::fprintf(stderr, "output_digest: not a frame size: %s\n", argv[i]);
            return 2;
        }
        sizes.emplace_back(w, h);
    }
    if (sizes.empty())
        sizes = {{1920, 1080}, {1001, 701}, {3840, 2160}};

    std::string error;
    const std::unique_ptr<host::Module> module = host::Module::load(argv[1], &error);
    if (!module) {
        std::fprintf(stderr, "output_digest: %s\n", error.c_str());
        return 1;
    }
    for (const auto& [width, height] : sizes) {
        const std::vector<std::uint8_t> a = picture(width, height, 1);
        const std::vector<std::uint8_t> b = picture(width, height, 2);
        std::vector<std::uint8_t> out(a.size());
        for (int e = 0; e < module->effectCount(); ++e) {
            const DspEffectDesc& effect = module->effect(e);
            const std::string name = host::displayName(effect.pszNameId);
            const bool transition = effect.nInputCount >= 2;
            const std::vector<float> progresses =
                transition ? std::vector<float>{0.0f, 0.25f, 0.5f, 0.9f, 1.0f} : std::vector<float>{0.0f};
            for (std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV})
                for (int threads : {1, 5}) {
                    if (threads > 1 && name == "Wind")
                        continue;
                    for (int aspect = 0; aspect < 2; ++aspect)
                        for (Values values : {Values::Default, Values::Lowest, Values::Highest}) {
                            host::FrameRenderer renderer(*module, effect);
                            setValues(renderer, values);
                            host::FrameSettings settings;
                            settings.format = format;
                            settings.threads = threads;
                            settings.level = 4;
                            settings.seed = 3;
                            settings.aspectWidth = aspect ? 4 : 0;
                            settings.aspectHeight = aspect ? 3 : 0;
                            if (!renderer.configure(width, height, settings, &error)) {
                                std::printf("%s %dx%d: %s\n", name.c_str(), width, height, error.c_str());
                                continue;
                            }
                            for (float progress : progresses) {
                                renderer.setProgress(progress);
                                std::uint64_t hash = 0xCBF29CE484222325ull;
                                for (std::uint64_t frame = 0; frame < 2; ++frame) {
                                    std::memset(out.data(), static_cast<int>(0x5A + frame), out.size());
                                    if (!renderer.render(a.data(), b.data(), out.data(), frame, &error)) {
                                        std::printf("%s: %s\n", name.c_str(), error.c_str());
                                        break;
                                    }
                                    hash = fnv1a(out, hash);
                                }
                                std::printf("%s %dx%d %s threads %d aspect %s %s progress %.2f %016llx\n", name.c_str(),
                                            width, height, format == kDspFormatARGB ? "argb" : "ayuv", threads,
                                            aspect ? "4:3" : "1:1", kValueNames[static_cast<int>(values)], progress,
                                            static_cast<unsigned long long>(hash));
                            }
                        }
                }
        }
    }
    return 0;
}
