// dspfx bench: milliseconds per frame and frames per second of each effect
// on one thread and on N threads at one processing level, measured after a
// warm-up frame on the built-in test picture (ARGB).
#include <chrono>
#include <cstdio>

#include "host/processing_level.h"
#include "tools/dspfx/commands.h"
#include "tools/dspfx/pictures.h"

namespace dspfx::cli {

namespace {

// Times each chosen effect by rendering the same pictures repeatedly, first on one thread and
// then, if more are available, on the full thread count. runBench builds the list of thread
// counts, measureEffect turns an effect into a row, and measure does the timing for one count. A
// row carries either a measure for every count or a problem text, and both printers rely on that.
// The table is printed row by row as results arrive, while JSON is written once at the end.
struct Measure {
    int threads = 0;
    int frames = 0;
    double msPerFrame = 0;
    double fps = 0;
};

// An empty problem means that the measures are complete and in the order of the thread counts.
struct Row {
    std::string name;
    std::string id;
    std::string problem;
    std::vector<Measure> measures;
};

// Renders until the time is spent (at least two frames); false with the
// result when the effect does not render.
bool measure(const host::Module& module, const DspEffectDesc& effect, const Picture& a, const Picture& b, int threads,
             int level, double seconds, Measure* out, DspHResult* result)
{
    // A fresh instance per measurement, so no state carries over from another thread count.
    host::Instance instance(module, effect);
    instance.setFrame(a.width, a.height);
    instance.setThreads(threads);
    instance.setLevel(level);
    const bool transition = instance.isTransition();
    // The buffers are allocated and the pictures copied before the clock starts, so this cost
    // stays out of the result.
    std::vector<std::uint8_t> inA = a.pixels, inB = b.pixels, frame(a.bytes());
    *result = instance.initResult();
    // The first render is not timed, so one-time work done in it does not inflate the average. It
    // also shows whether the effect renders at all.
    if (*result == kDspOk)
        *result = instance.render(inA.data(), transition ? inB.data() : nullptr, frame.data()); // warm-up
    // On failure the measure is left untouched and only the result code tells the caller why.
    if (*result != kDspOk)
        return false;
    using Clock = std::chrono::steady_clock;
    // A steady clock, as a change of the system time would distort the elapsed time.
    const Clock::time_point start = Clock::now();
    int frames = 0;
    double elapsed = 0;
    do {
        *result = instance.render(inA.data(), transition ? inB.data() : nullptr, frame.data());
        if (*result != kDspOk)
            return false;
        ++frames;
        // Read after each whole frame, so the last one may run past the limit but is counted in
        // full. At 200 ms per frame and a limit of 0.5 s, three frames take 0.6 s, which still
        // gives 200 ms and 5 fps.
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds || frames < 2);
    out->threads = threads;
    out->frames = frames;
    out->msPerFrame = elapsed * 1000.0 / frames;
    out->fps = frames / elapsed;
    return true;
}

// The table's two heading lines: the size, level and CPU forms, then a
// column pair (ms/frame, fps) per thread count.
void printTableHeader(const Size& size, int level, const std::string& forms, double seconds,
                      const std::vector<int>& counts)
{
    std::printf("%s ARGB, level %d (CPU forms: %s), %.2f s per measurement after one warm-up frame\n\n",
                formatSize(size.width, size.height).c_str(), level, forms.c_str(), seconds);
    std::printf("%-16s", "effect");
    for (int n : counts)
        std::printf("  %9s %8s", (std::to_string(n) + (n == 1 ? " thread" : " threads")).c_str(), "");
    // The extra heading appears under the same condition as the value in printTableRow, a second
    // thread count.
    std::printf("%s\n", counts.size() > 1 ? "  speed-up" : "");
    std::printf("%-16s", "");
    for (std::size_t i = 0; i < counts.size(); ++i)
        std::printf("  %9s %8s", "ms/frame", "fps");
    std::printf("\n");
    // Flushed so that the heading shows before the first measurement, which can take a while.
    std::fflush(stdout);
}

// One effect measured at every thread count; the first failure ends the row
// with its problem and no measures.
Row measureEffect(const host::Module& module, const DspEffectDesc& effect, const Picture& a, const Picture& b,
                  const std::vector<int>& counts, int level, double seconds)
{
    Row row;
    row.name = host::displayName(effect.pszNameId);
    row.id = effect.pszId;
    row.measures.reserve(counts.size());
    for (int n : counts) {
        Measure m;
        DspHResult result = kDspOk;
        if (!measure(module, effect, a, b, n, level, seconds, &m, &result)) {
            // An effect that reports itself as not implemented is told apart from one that fails,
            // whose result code is shown.
            row.problem = result == kDspNotImplemented ? "not implemented" : "failed " + hexResult(result);
            // Drops the counts that did succeed: if one thread works and eight fail, the row holds
            // just the problem, and no partial line is printed.
            row.measures.clear();
            break;
        }
        row.measures.push_back(m);
    }
    return row;
}

// One line of the table: the effect's measures and the speed-up, or its
// problem.
void printTableRow(const Row& row)
{
    std::printf("%-16s", row.name.c_str());
    if (!row.problem.empty()) {
        std::printf("  %s\n", row.problem.c_str());
    } else {
        for (const Measure& m : row.measures)
            std::printf("  %9.2f %8.1f", m.msPerFrame, m.fps);
        // Time on one thread divided by time on many, so 12 ms against 3 ms prints 4.00x. This
        // relies on runBench putting the count of 1 first.
        if (row.measures.size() > 1)
            std::printf("  %7.2fx", row.measures[0].msPerFrame / row.measures[1].msPerFrame);
        std::printf("\n");
    }
    std::fflush(stdout);
}

// Every row as one JSON document.
void printJson(const Size& size, int level, const std::string& forms, double seconds, const std::vector<Row>& rows)
{
    std::printf("{\"width\": %d, \"height\": %d, \"format\": \"argb\", \"level\": %d, \"cpuForms\": %s, "
                "\"seconds\": %g, \"effects\": [\n",
                size.width, size.height, level, jsonString(forms).c_str(), seconds);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        std::printf("  {\"name\": %s, \"id\": %s", jsonString(row.name).c_str(), jsonString(row.id).c_str());
        // A failed effect stays in the document with an error and an empty results array, so
        // readers find the same keys in every entry.
        if (!row.problem.empty())
            std::printf(", \"error\": %s", jsonString(row.problem).c_str());
        std::printf(", \"results\": [");
        for (std::size_t i = 0; i < row.measures.size(); ++i) {
            const Measure& m = row.measures[i];
            std::printf("%s{\"threads\": %d, \"frames\": %d, \"msPerFrame\": %.4f, \"fps\": %.3f}", i ? ", " : "",
                        m.threads, m.frames, m.msPerFrame, m.fps);
        }
        // No comma follows the last entry, which JSON does not allow.
        std::printf("]}%s\n", r + 1 < rows.size() ? "," : "");
    }
    std::printf("]}\n");
}

} // namespace

int runBench(const ModuleOptions& moduleOptions, const BenchOptions& options)
{
    const Size size = parseSize(options.size);
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(options.seconds > 0 && options.seconds <= 3600))
        throw Failure("--seconds must be more than 0 and at most 3600", kUsageError);
    const std::unique_ptr<host::Module> module = loadModule(moduleOptions);
    const std::vector<const DspEffectDesc*> effects = effectsOfList(*module, options.effects);
    const int threads = threadCount(options.threads);
    // With a single thread the list stays at one entry, so the same measurement is not made twice
    // and no speed-up is shown.
    std::vector<int> counts = {1};
    if (threads > 1)
        counts.push_back(threads);
    // Made once and shared, so the effects are compared on identical input.
    const Picture a = testPicture(size.width, size.height);
    const Picture b = secondPicture(size.width, size.height);

    const std::string forms = host::cpuFormsText();
    if (!options.json)
        printTableHeader(size, options.level, forms, options.seconds, counts);
    std::vector<Row> rows;
    rows.reserve(effects.size());
    for (const DspEffectDesc* effect : effects) {
        // An effect that fails becomes a row with its problem, and the run goes on to the next one
        // and still returns 0.
        rows.push_back(measureEffect(*module, *effect, a, b, counts, options.level, options.seconds));
        if (!options.json)
            printTableRow(rows.back());
    }
    // Printed after the loop, since the document needs all rows and nothing else may appear in it.
    if (options.json)
        printJson(size, options.level, forms, options.seconds, rows);
    return 0;
}

} // namespace dspfx::cli
