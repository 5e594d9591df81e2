// Every fuzz input that ever failed, and the seed corpora, replayed through
// the fuzz targets' own checks (each target's replay executable, so that a
// case that aborts names itself and fails only its own target's test).
// Cases live in tests/fuzz/regressions/<target>/ and tests/fuzz/corpus/<target>/.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string quote(const std::string& text) { return "'" + text + "'"; }

std::size_t filesIn(const fs::path& folder)
{
    std::size_t count = 0;
    if (fs::is_directory(folder))
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            count += entry.is_regular_file() ? 1 : 0;
    return count;
}

class FuzzRegressions : public testing::TestWithParam<const char*> {};

TEST_P(FuzzRegressions, EveryCasePasses)
{
    const std::string target = GetParam();
#ifdef DSPFX_FUZZ_NO_FREI0R
    if (target == "fuzz_frei0r")
        GTEST_SKIP() << "built without the frei0r plugins";
#endif
#ifdef DSPFX_FUZZ_NO_TOOL
    if (target == "fuzz_tool_values" || target == "fuzz_pictures" || target == "fuzz_raw_stream" ||
        target == "fuzz_video" || target == "fuzz_output_paths")
        GTEST_SKIP() << "built without the tool and its media library";
#endif
    const fs::path cases(DSPFX_FUZZ_CASES);
    const fs::path regressions = cases / "regressions" / target;
    const fs::path corpus = cases / "corpus" / target;
    const std::size_t expected = filesIn(regressions) + filesIn(corpus);
    ASSERT_GT(filesIn(corpus), 0u) << "no seed corpus in " << corpus;

    // A name of its own: builds in other folders may run the same test at once.
    const fs::path log =
        fs::temp_directory_path() / ("dspfx_" + target + "_replay_" + std::to_string(std::random_device()()) + ".log");
    std::string command = quote((fs::path(DSPFX_FUZZ_BIN) / (target + "_replay")).string());
    for (const fs::path& folder : {regressions, corpus})
        if (fs::is_directory(folder))
            command += " " + quote(folder.string());
    const int status = std::system((command + " > " + quote(log.string()) + " 2>&1").c_str());
    std::ifstream in(log);
    std::stringstream output;
    output << in.rdbuf();
    fs::remove(log);
    ASSERT_EQ(status, 0) << output.str();
    EXPECT_NE(output.str().find(std::to_string(expected) + " cases passed"), std::string::npos) << output.str();
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions,
                         testing::Values("fuzz_effects", "fuzz_frei0r", "fuzz_host_params", "fuzz_tool_values",
                                         "fuzz_pictures", "fuzz_raw_stream", "fuzz_video", "fuzz_output_paths"));

} // namespace
