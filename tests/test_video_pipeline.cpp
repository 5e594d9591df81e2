// The pipelined video path: the queue and pipeline that join its stages
// (order kept, a failure anywhere stops every stage and is reported in job
// order, no deadlock), the threaded conversion (the same bytes as one
// thread), and the tool's video commands giving the same bytes pipelined as
// in the serial form.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "media/frames.h"
#include "media/video.h"
#include "module/abi.h"
#include "tests/support/support.h"
#include "tools/dspfx/pipeline.h"

namespace dspfx::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using cli::BoundedQueue;
using cli::Pipeline;

// Wraps the text in single quotes so that the shell takes spaces and special characters literally.
// The text itself must hold no single quote, because that would end the quoting early.
std::string quote(const std::string& text) { return "'" + text + "'"; }

// ---- the queue and the pipeline ---------------------------------------------------

TEST(BoundedQueue, KeepsOrderBlocksWhenFullAndEndsOnCloseOrAbort)
{
    BoundedQueue<int> queue(2);
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(queue.push(i));
            ++pushed;
        }
        queue.close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The count goes up only after a push has returned, so with a capacity of 2 the third push
    // should still be waiting. The bound is an upper one: a producer thread that starts late
    // leaves the count lower and cannot make the check fail.
    EXPECT_LE(pushed.load(), 3) << "push waits while the queue is full";
    for (int i = 0; i < 100; ++i) {
        const std::optional<int> item = queue.pop();
        ASSERT_TRUE(item);
        EXPECT_EQ(*item, i);
    }
    // All 100 items were taken above, so this pop can only end through close(). It would wait
    // forever if closing did not wake a waiting consumer.
    EXPECT_FALSE(queue.pop()) << "closed and empty";
    producer.join();

    BoundedQueue<int> aborted(1);
    ASSERT_TRUE(aborted.push(1));
    // The queue of one is already full, so this push has to wait until abort() releases it with
    // false. The same result is expected if the thread only gets to its push after the abort, so
    // the short sleep below merely makes the waiting case likely.
    std::thread blocked([&] { EXPECT_FALSE(aborted.push(2)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    aborted.abort();
    blocked.join();
    EXPECT_FALSE(aborted.pop()) << "an aborted queue gives nothing, not even what it held";
}

// The job type carried by the pipelines under test. A value of -1 marks a job as unused: produce()
// checks for it on every job it acquires, so a recycled job that skipped reset() is noticed there,
// and a trail that was not cleared shows up as extra stage numbers.
struct CountJob {
    int value = -1;
    std::vector<int> trail; // the stages it went through
    void reset()
    {
        value = -1;
        trail.clear();
    }
};

// Three stages that tag the job; the last records what it saw. failAt:
// stage and value that throw.
struct Chain {
    // Plain vectors without a lock: only stage 2 appends to them, and the tests read them after
    // run() has ended. This relies on one stage never handling two jobs at the same time.
    std::vector<int> seen;
    std::vector<std::vector<int>> trails;
    std::atomic<int> lastStageCalls{0};

    // Builds the three stage functions. They capture this, so the Chain must outlive the pipeline
    // that runs them; the tests declare the chain first for that reason. Passing -1 as failStage
    // matches no stage and gives a chain that never throws.
    std::vector<Pipeline<CountJob>::Stage> stages(int failStage, int failValue)
    {
        std::vector<Pipeline<CountJob>::Stage> list;
        for (int s = 0; s < 3; ++s)
            list.emplace_back([this, s, failStage, failValue](CountJob& job) {
                // The throw comes before the job is tagged or recorded, so a job that fails in
                // stage 2 is missing from seen as well. Failing at value 150 there leaves exactly
                // the jobs 0 to 149.
                if (s == failStage && job.value == failValue)
                    throw std::runtime_error("stage " + std::to_string(s) + " failed at " + std::to_string(job.value));
                // Uneven work, so that the stages run at different speeds.
                if ((job.value * 7 + s) % 5 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                job.trail.push_back(s);
                if (s == 2) {
                    ++lastStageCalls;
                    seen.push_back(job.value);
                    trails.push_back(job.trail);
                }
            });
        return list;
    }
};

// The producer side of the tests: numbers the jobs from 0 in the order they are emitted, which is
// what lets the last stage check the order. The default failAt of -1 never equals a job number, so
// nothing is thrown.
void produce(Pipeline<CountJob>& pipeline, int count, int failAt = -1)
{
    for (int i = 0; i < count; ++i) {
        // Thrown before acquire(), so a failing producer holds no job that it has not emitted.
        // With failAt = 90 the jobs 0 to 89 are already on their way and must still be completed.
        if (i == failAt)
            throw std::runtime_error("producer failed at " + std::to_string(i));
        CountJob& job = pipeline.acquire();
        EXPECT_EQ(job.value, -1) << "jobs come back reset";
        job.value = i;
        pipeline.emit(job);
    }
}

TEST(Pipeline, EveryJobPassesEveryStageInOrderThreadedOrSerial)
{
    for (const bool threaded : {true, false}) {
        // One job is fewer than the three stages, three is one for each stage, and eight leaves
        // some waiting between them. All are far below the 200 values produced, so jobs have to be
        // reused, and a job that was not handed back would make acquire() hang.
        for (const std::size_t jobs : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
            SCOPED_TRACE(std::to_string(threaded) + " " + std::to_string(jobs));
            Chain chain;
            Pipeline<CountJob> pipeline(chain.stages(-1, -1), jobs, threaded);
            pipeline.run([](Pipeline<CountJob>& p) { produce(p, 200); });
            ASSERT_EQ(chain.seen.size(), 200u);
            for (int i = 0; i < 200; ++i) {
                EXPECT_EQ(chain.seen[static_cast<std::size_t>(i)], i);
                EXPECT_EQ(chain.trails[static_cast<std::size_t>(i)], (std::vector<int>{0, 1, 2}));
            }
        }
    }
}

// Checks which error run() passes on and which jobs are finished by then. The first part has a
// single failure in each place it can occur, in both forms; the second part lets two stages fail
// in the same run and is threaded only.
TEST(Pipeline, AFailureStopsEveryStageAndTheEarliestJobsErrorIsReported)
{
    struct Case {
        int stage; // -1: the producer
        int value; // where it fails
        std::string message;
    };
    const Case cases[] = {
        {0, 0, "stage 0 failed at 0"},
        {1, 37, "stage 1 failed at 37"},
        {2, 150, "stage 2 failed at 150"},
        {-1, 90, "producer failed at 90"},
    };
    for (const bool threaded : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message + (threaded ? " threaded" : " serial"));
            Chain chain;
            Pipeline<CountJob> pipeline(chain.stages(c.stage, c.stage >= 0 ? c.value : -1), 4, threaded);
            try {
                // 100000 jobs are far more than pass before the failure, so the producer is still
                // busy when a stage throws. It has to be stopped as well, or the run would go on
                // long after the error.
                pipeline.run([&](Pipeline<CountJob>& p) { produce(p, 100000, c.stage < 0 ? c.value : -1); });
                ADD_FAILURE() << "run() returned";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
            // As in the serial form: the jobs before the failing one are
            // complete, in order; it and the later ones never reach the last
            // stage.
            ASSERT_EQ(chain.seen.size(), static_cast<std::size_t>(c.value));
            // The size check and this loop together show that seen is exactly 0, 1, ... up to the
            // job before the failing one. For a failure in stage 1 at 37 that is 37 entries, 0 to
            // 36; for the one at job 0 it is empty.
            for (std::size_t i = 0; i < chain.seen.size(); ++i)
                EXPECT_EQ(chain.seen[i], static_cast<int>(i));
        }
    }
    // Two failures: the one of the earlier job wins, whichever thread saw
    // its failure first.
    for (int round = 0; round < 20; ++round) {
        std::vector<Pipeline<CountJob>::Stage> stages;
        // Stage 0 can reach job 6 while stage 1 is still sleeping on job 5, so the later job's
        // error usually comes first in time. Reporting whichever error arrives first would
        // therefore give the wrong message here. Thread timing varies, which is why the case is
        // repeated.
        stages.emplace_back([](CountJob& job) {
            if (job.value == 6)
                throw std::runtime_error("early stage, later job");
        });
        stages.emplace_back([](CountJob& job) {
            if (job.value == 5) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                throw std::runtime_error("late stage, earlier job");
            }
        });
        // Four jobs in the pool allow jobs 5 and 6 to be in flight together. With a single job the
        // two failures could never overlap.
        Pipeline<CountJob> pipeline(std::move(stages), 4, true);
        try {
            pipeline.run([](Pipeline<CountJob>& p) { produce(p, 1000); });
            ADD_FAILURE() << "run() returned";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "late stage, earlier job");
        }
    }
}

// ---- threaded conversion ----------------------------------------------------------

bool haveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }

// Gives each test its own temporary directory and runs shell commands inside it. Files are named
// relative to that directory in commands and through path() in C++ code. Without ffmpeg the tests
// are skipped, since every clip is made with it.
class VideoFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveFfmpeg())
            GTEST_SKIP() << "ffmpeg is not installed";
        std::random_device device;
        m_dir = fs::temp_directory_path() / ("dspfx-pipeline-" + std::to_string(device()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when m_dir is still empty and there is nothing
        // to remove. The error code overload keeps a failed removal from throwing out of the
        // fixture.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    // Runs the command in the test's directory and returns the raw status of std::system: 0 means
    // success, but any other value must go through WIFEXITED and WEXITSTATUS before it is an exit
    // code. The parentheses make both redirections cover a whole chain of commands joined by &&.
    int shell(const std::string& command) const
    {
        const std::string line = "cd " + quote(m_dir.string()) + " && ( " + command + " ) > " + quote(path("stdout")) +
                                 " 2> " + quote(path("stderr"));
        return std::system(line.c_str());
    }
    // Holds the error output of the latest shell() call only, because each call overwrites the
    // file.
    std::string errors() const
    {
        std::ifstream in(path("stderr"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A file that is missing reads as empty rather than as an error, so two missing files compare
    // equal. Callers that compare outputs need a size or existence check as well.
    Bytes bytesOf(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A clip with noise (every pixel differs from its neighbours, so a
    // conversion slice that reads a wrong row shows) and sound.
    void make(const std::string& name, const std::string& size, const std::string& codecs, double seconds = 0.6,
              int rate = 25, int hertz = 440)
    {
        // The clip length sets the frame counts the tests rely on: 0.2 s at 25 fps is 5 frames,
        // 0.6 s is 15, and 1.0 s at 30 fps is 30. The codecs text stands just before the output
        // name, so ffmpeg applies it to the output.
        ASSERT_EQ(shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(rate) +
                        ",noise=alls=30:allf=t -f lavfi -i sine=frequency=" + std::to_string(hertz) +
                        ":sample_rate=48000 -t " + std::to_string(seconds) + " " + codecs + " " + name),
                  0)
            << errors();
    }
    fs::path m_dir;
};

TEST_F(VideoFiles, ConversionSlicesGiveTheBytesOfOneThread)
{
    // 4:2:0 with odd sides, 4:2:2 and 4:4:4 sources; to ARGB and AYUV, at the
    // source's size and scaled; and back to the encoder's layouts.
    struct Clip {
        const char* name;
        const char* size;
        const char* codecs;
    };
    const Clip clips[] = {
        {"a.mkv", "321x243", "-c:v ffv1 -pix_fmt yuv420p"},
        {"b.mkv", "640x360", "-c:v ffv1 -pix_fmt yuv422p"},
        {"c.mkv", "300x200", "-c:v ffv1 -pix_fmt yuv444p"},
    };
    for (const Clip& clip : clips) {
        make(clip.name, clip.size, clip.codecs, 0.2);
        for (const std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
            for (const int scaledWidth : {0, 480}) {
                SCOPED_TRACE(std::string(clip.name) + " " + std::to_string(format) + " " + std::to_string(scaledWidth));
                const int scaledHeight = scaledWidth ? 272 : 0;
                media::VideoReader one(path(clip.name), format, scaledWidth, scaledHeight, 1);
                // Seven divides none of the heights used here (243, 360, 200 and the scaled 272),
                // so the rows cannot be shared out equally among the threads and uneven slices are
                // exercised.
                media::VideoReader many(path(clip.name), format, scaledWidth, scaledHeight, 7);
                Bytes a, b;
                media::FrameTime ta, tb;
                int frames = 0;
                while (one.next(&a, &ta)) {
                    ASSERT_TRUE(many.next(&b, &tb));
                    ASSERT_TRUE(a == b) << "frame " << frames;
                    EXPECT_EQ(ta.pts, tb.pts);
                    ++frames;
                }
                // Both readers must end at the same frame. The count below also makes sure that
                // the loop compared something: 0.2 s at 25 fps gives 5 frames.
                EXPECT_FALSE(many.next(&b, &tb));
                EXPECT_EQ(frames, 5);
            }
        }
    }
    // Packed frames to the encoder's pictures: 4:2:0, 4:4:4 (odd sides) and
    // AYUV in, through writers on one and on seven threads.
    for (const std::uint32_t format : {kDspFormatARGB, kDspFormatAYUV}) {
        for (const char* size : {"320x240", "321x243"}) {
            SCOPED_TRACE(std::string(size) + " " + std::to_string(format));
            make("src.mkv", size, "-c:v ffv1 -pix_fmt yuv420p", 0.2);
            media::VideoReader reader(path("src.mkv"), format);
            Bytes packed;
            media::FrameTime time;
            ASSERT_TRUE(reader.next(&packed, &time));
            media::VideoSettings settings;
            settings.threads = 1;
            media::VideoWriter one(path("one.mp4"), reader, format, settings, false);
            settings.threads = 7;
            media::VideoWriter many(path("many.mp4"), reader, format, settings, false);
            media::Frame a = media::makeFrame(), b = media::makeFrame();
            one.convert(packed.data(), a.get());
            many.convert(packed.data(), b.get());
            // The formats must agree first, because the layout taken from one picture is used to
            // walk the rows of both.
            ASSERT_EQ(a->format, b->format);
            const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a->format));
            ASSERT_NE(layout, nullptr);
            for (int plane = 0; plane < 4 && a->data[plane]; ++plane) {
                const bool chroma = plane == 1 || plane == 2;
                // Planes 1 and 2 are chroma and may be subsampled; the shift rounds up so that an
                // odd side keeps its last sample. At 320x240 in 4:2:0 they are 160x120, in 4:4:4
                // the shift is 0. Only these bytes of a row are compared, since the padding up to
                // linesize carries no picture.
                const int lines = chroma ? AV_CEIL_RSHIFT(a->height, layout->log2_chroma_h) : a->height;
                const int bytes = chroma ? AV_CEIL_RSHIFT(a->width, layout->log2_chroma_w) : a->width;
                for (int y = 0; y < lines; ++y)
                    ASSERT_EQ(std::memcmp(a->data[plane] + y * a->linesize[plane],
                                          b->data[plane] + y * b->linesize[plane], static_cast<std::size_t>(bytes)),
                              0)
                        << "plane " << plane << " row " << y;
            }
        }
    }
}

// ---- 4:2:0 to BGRA ------------------------------------------------------------------

// The rule of yuv420ToBgra in real numbers: the cubic (B = 0, C = 0.6) at a
// quarter sample from the nearest chroma sample, vertically then
// horizontally, the edges repeating; then the matrix.
double cubicWeight(double d)
{
    // Holds for distances up to 2, where the second polynomial reaches 0; it is not cut off beyond
    // that. At the distances that occur here, 0.25, 0.75, 1.25 and 1.75, the weights are 0.871875,
    // 0.240625, -0.084375 and -0.028125, which add up to 1, so a flat plane keeps its value.
    d = std::abs(d);
    return d < 1 ? (8.4 * d * d * d - 14.4 * d * d + 6) / 6 : (-3.6 * d * d * d + 18 * d * d - 28.8 * d + 14.4) / 6;
}

// Expects a plane without padding, cw bytes to a row. The four samples around the position in each
// direction lie within the cubic's reach of 2. For x = 0, cx is -0.25 and floor gives -1, so the
// samples are -2 to 1; clamping reads sample 0 three times and then sample 1. A plain cast would
// round -0.25 to 0 and shift the window.
double chromaAt(const std::vector<std::uint8_t>& plane, int cw, int ch, int x, int y)
{
    // Output sample (x, y) lies at chroma coordinates ((x - 0.5) / 2, (y - 0.5) / 2).
    const double cx = (x - 0.5) / 2, cy = (y - 0.5) / 2;
    double sum = 0;
    for (int j = static_cast<int>(std::floor(cy)) - 1; j <= static_cast<int>(std::floor(cy)) + 2; ++j)
        for (int i = static_cast<int>(std::floor(cx)) - 1; i <= static_cast<int>(std::floor(cx)) + 2; ++i)
            sum += cubicWeight(cx - i) * cubicWeight(cy - j) *
                   plane[static_cast<std::size_t>(std::clamp(j, 0, ch - 1) * cw + std::clamp(i, 0, cw - 1))];
    return sum;
}

TEST(Yuv420ToBgra, FollowsTheCubicAndTheMatrixWithinARoundingAndBandsGiveTheSameBytes)
{
    std::mt19937 random(23);
    struct Case {
        int width, height;
        double kr, kb;
        bool full;
    };
    const Case cases[] = {{1, 1, 0.2126, 0.0722, false}, {2, 2, 0.299, 0.114, true},    {7, 5, 0.2126, 0.0722, false},
                          {33, 9, 0.299, 0.114, false},  {64, 3, 0.2627, 0.0593, true}, {67, 40, 0.212, 0.087, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Chroma sides round up, so a 7x5 picture has 4x3 chroma samples and a 1x1 picture still
        // has one.
        const int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        // Strides wider than the rows, with bytes there that must not be read.
        const int ys = c.width + 5, cs = cw + 3;
        std::vector<std::uint8_t> y(static_cast<std::size_t>(ys * c.height)), u(static_cast<std::size_t>(cs * ch)),
            v(u.size());
        for (auto* plane : {&y, &u, &v})
            for (std::uint8_t& b : *plane)
                b = static_cast<std::uint8_t>(random());
        // Copies of the chroma planes without the stride padding, in the layout chromaAt() reads.
        // The padding in u and v is random too, so a conversion that used it would move away from
        // the reference.
        std::vector<std::uint8_t> uPacked, vPacked;
        for (int j = 0; j < ch; ++j)
            for (int i = 0; i < cw; ++i) {
                uPacked.push_back(u[static_cast<std::size_t>(j * cs + i)]);
                vPacked.push_back(v[static_cast<std::size_t>(j * cs + i)]);
            }
        const media::YuvMatrix matrix = media::yuvMatrix(c.kr, c.kb, c.full);
        const media::Yuv420Planes planes{y.data(), u.data(), v.data(), ys, cs, cs};
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(c.width * c.height * 4), 0xAB), banded(whole);
        media::yuv420ToBgra(planes, c.width, c.height, matrix, whole.data(), c.width * 4, 0, c.height);
        for (int begin = 0; begin < c.height;) {
            // Bands of one to four rows, the last cut at the picture's height. Their edges can
            // fall on odd rows, between two output rows that share a nearest chroma row, so each
            // band has to work out its chroma without help from the band before.
            const int end = std::min(c.height, begin + 1 + static_cast<int>(random() % 4));
            media::yuv420ToBgra(planes, c.width, c.height, matrix, banded.data(), c.width * 4, begin, end);
            begin = end;
        }
        EXPECT_TRUE(whole == banded);
        // Every level's form (DSPFX_CPU=scalar, sse2, ...) gives those bytes.
        for (int level = 0; level <= static_cast<int>(platform::ProcessorCpuLevel()); ++level) {
            // The fill differs from the 0xAB used for the whole picture, so a byte that a form
            // leaves unwritten shows up as a difference instead of matching by chance.
            std::vector<std::uint8_t> atLevel(whole.size(), 0xCD);
            media::yuv420ToBgraForm(static_cast<platform::CpuLevel>(level))(planes, c.width, c.height, matrix,
                                                                            atLevel.data(), c.width * 4, 0, c.height);
            EXPECT_TRUE(atLevel == whole) << platform::CpuLevelName(static_cast<platform::CpuLevel>(level));
        }
        const double kg = 1 - c.kr - c.kb;
        // Limited range is stretched to 0 to 255: luma 16 to 235 by 255/219, so 235 gives (235 -
        // 16) * 255 / 219 = 255, and chroma by 255/224 about its centre of 128. Full range needs
        // neither the scale nor the offset.
        const double ls = c.full ? 1 : 255.0 / 219, cs2 = c.full ? 1 : 255.0 / 224, lo = c.full ? 0 : 16;
        int worst = 0;
        for (int row = 0; row < c.height; ++row)
            for (int x = 0; x < c.width; ++x) {
                const double l = (y[static_cast<std::size_t>(row * ys + x)] - lo) * ls;
                const double pb = (chromaAt(uPacked, cw, ch, x, row) - 128) * cs2;
                const double pr = (chromaAt(vPacked, cw, ch, x, row) - 128) * cs2;
                // In the byte order of the output: blue, green, red. Solving the luma equation for
                // green gives its two terms, which is why they are divided by kg. With kr = 0.299
                // and kb = 0.114 the factors are about 1.772 for blue, 0.344 and 0.714 for green,
                // and 1.402 for red.
                const double rgb[3] = {l + 2 * (1 - c.kb) * pb,
                                       l - 2 * c.kb * (1 - c.kb) / kg * pb - 2 * c.kr * (1 - c.kr) / kg * pr,
                                       l + 2 * (1 - c.kr) * pr};
                const std::uint8_t* out = &whole[static_cast<std::size_t>((row * c.width + x) * 4)];
                for (int k = 0; k < 3; ++k) {
                    const int expected = static_cast<int>(std::lround(std::clamp(rgb[k], 0.0, 255.0)));
                    worst = std::max(worst, std::abs(expected - out[k]));
                }
                EXPECT_EQ(out[3], 255);
            }
        // The weights are rounded to 256ths and the sums to 64ths.
        EXPECT_LE(worst, 2);
    }
}

TEST_F(VideoFiles, FourTwoZeroFramesStayCloseToTheAccurateSwscalePath)
{
    // The tool's 4:2:0 to BGRA path against swscale's accurate path (bicubic,
    // accurate rounding, full chroma interpolation) on a noisy clip.
    make("n.mp4", "320x240", "-c:v libx264 -crf 18 -pix_fmt yuv420p -colorspace bt709", 0.2);
    ASSERT_EQ(shell("ffmpeg -v error -i n.mp4 -vf scale=flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp:"
                    "in_color_matrix=bt709 -f rawvideo -pix_fmt bgra accurate.bgra"),
              0)
        << errors();
    const Bytes accurate = bytesOf("accurate.bgra");
    media::VideoReader reader(path("n.mp4"), kDspFormatARGB);
    Bytes frame, all;
    media::FrameTime time;
    while (reader.next(&frame, &time))
        all.insert(all.end(), frame.begin(), frame.end());
    ASSERT_EQ(all.size(), accurate.size());
    double squares = 0;
    std::size_t within1 = 0, samples = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Alpha is left out, because equal alpha bytes would only dilute the error of the colours.
        if (i % 4 == 3)
            continue;
        const int d = std::abs(all[i] - accurate[i]);
        squares += d * d;
        within1 += d <= 1;
        ++samples;
    }
    // The floor of 1 on the squared error avoids a division by zero when both pictures are
    // identical. The limit of 55 dB corresponds to a mean squared error of about 0.2, roughly one
    // sample in five being off by one; the share within 1 catches a few large errors that such a
    // mean would hide.
    const double psnr = 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / std::max(squares, 1.0));
    EXPECT_GT(psnr, 55.0) << psnr;
    EXPECT_GT(static_cast<double>(within1) / static_cast<double>(samples), 0.995);
}

// ---- the tool: pipelined equals serial ---------------------------------------------

TEST_F(VideoFiles, PipelinedRunsWriteTheBytesOfTheSerialForm)
{
    // A at 25 fps with AAC; B smaller, at 30 fps, with other sound; an odd
    // sized clip (4:4:4 output) with no sound.
    make("a.mp4", "320x240", "-c:v libx264 -pix_fmt yuv420p -c:a aac", 1.2);
    make("b.mp4", "256x144", "-c:v libx264 -pix_fmt yuv420p -c:a aac", 1.0, 30, 880);
    ASSERT_EQ(shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=161x97:rate=25 -t 0.8 -c:v libx264 odd.mp4"), 0);
    const std::string tool = quote(besideExecutable("dspfx"));
    // OUT stands for the output name. Each command runs twice, with OUT replaced by a serial and
    // by a pipelined name, so the two runs differ only in that name and in the environment
    // variable.
    const std::string commands[] = {
        "apply solarize a.mp4 OUT.mp4",
        "apply pencilsketch a.mp4 OUT.mp4 --format ayuv --threads 3",
        "apply wave odd.mp4 OUT.mp4",
        "apply solarize a.mp4 OUT.bgra --start 4 --frames 9",
        "apply tvsimulator a.mp4 OUT.vuya --format ayuv --seed 7",
        "transition spiral a.mp4 b.mp4 OUT.mp4 --frames 8",
        "transition rotatecw a.mp4 b.mp4 OUT.mp4 --frames 5 --start 20 --count 12",
        "transition flocking a.mp4 b.mp4 OUT.bgra --frames 6 --transition-only --seed 3",
    };
    int k = 0;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        std::string serial = command, pipelined = command;
        const std::string name = "out" + std::to_string(k++);
        serial.replace(serial.find("OUT"), 3, name + "-serial");
        pipelined.replace(pipelined.find("OUT"), 3, name + "-pipelined");
        // Takes what follows OUT up to the next space, such as .bgra in "OUT.bgra --start 4". When
        // OUT is in the last argument, find() returns npos and the length becomes huge, which
        // substr() cuts at the end of the string.
        const std::string extension =
            command.substr(command.find("OUT") + 3, command.find(' ', command.find("OUT")) - command.find("OUT") - 3);
        ASSERT_EQ(shell("DSPFX_VIDEO_SERIAL=1 " + tool + " " + serial + " -q"), 0) << errors();
        ASSERT_EQ(shell(tool + " " + pipelined + " -q"), 0) << errors();
        const Bytes a = bytesOf(name + "-serial" + extension), b = bytesOf(name + "-pipelined" + extension);
        // Guards the comparison below, as two missing or empty files would be equal.
        ASSERT_GT(a.size(), 1000u);
        EXPECT_TRUE(a == b) << "the pipelined output differs from the serial one";
    }
    // Pictures, one file per frame.
    ASSERT_EQ(shell("mkdir s p && DSPFX_VIDEO_SERIAL=1 " + tool + " apply halftone b.mp4 s/f%02d.png -q && " + tool +
                    " apply halftone b.mp4 p/f%02d.png -q"),
              0)
        << errors();
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.png", i);
        // Clip b has 30 frames, numbered from f00.png. The existence check is needed because
        // bytesOf() gives an empty result for a missing file, and two of those would pass as
        // equal.
        ASSERT_TRUE(fs::exists(path(std::string("p/") + name))) << name;
        EXPECT_TRUE(bytesOf(std::string("s/") + name) == bytesOf(std::string("p/") + name)) << name;
    }
}

TEST_F(VideoFiles, AFailingRunLeavesNoOutputInEitherForm)
{
    make("a.mp4", "320x240", "-c:v libx264 -pix_fmt yuv420p -c:a aac", 0.6);
    make("b.mp4", "320x240", "-c:v libx264 -pix_fmt yuv420p -c:a aac", 0.2);
    const std::string tool = quote(besideExecutable("dspfx"));
    for (const std::string prefix : {"DSPFX_VIDEO_SERIAL=1 ", ""}) {
        SCOPED_TRACE(prefix);
        // B ends inside the transition: the frames of A are already on their
        // way through the stages when the producer fails.
        EXPECT_NE(shell(prefix + tool + " transition spiral a.mp4 b.mp4 out.mp4 --frames 10 -q"), 0);
        EXPECT_NE(errors().find("b.mp4 has 5 frames; the transition needs 10"), std::string::npos) << errors();
        // --frames beyond the end.
        EXPECT_NE(shell(prefix + tool + " apply solarize a.mp4 out.mp4 --frames 40 -q"), 0);
        EXPECT_NE(errors().find("a.mp4 ended after 15 frames; --frames asked for 40"), std::string::npos) << errors();
        // Looks for the final name and for any name containing "tmp", so a partial file under a
        // temporary name counts too. Only the file name is examined, since the path of the
        // directory may itself contain "tmp".
        for (const auto& entry : fs::directory_iterator(m_dir))
            EXPECT_TRUE(entry.path().filename() != "out.mp4" &&
                        entry.path().filename().string().find("tmp") == std::string::npos)
                << entry.path();
    }
}

TEST_F(VideoFiles, AudioThatCannotBeDecodedFailsTheRunAndLosesNoPacket)
{
    // PCM with 100 channels, more than the resampler takes: decoding the
    // sound fails after its packets have been taken from the reader. Under
    // LeakSanitizer a packet lost there is a report and another exit status.
    const int channels = 100, rate = 8000;
    // One second of sound: 100 channels * 8000 samples * 2 bytes = 1600000 bytes.
    const std::uint32_t data = 2u * channels * rate;
    std::ofstream wav(path("c100.wav"), std::ios::binary);
    // Writes the value in the byte order of the host, which matches the little-endian WAV format
    // only on a little-endian machine.
    const auto u32 = [&wav](std::uint32_t v) { wav.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&wav](std::uint16_t v) { wav.write(reinterpret_cast<const char*>(&v), 2); };
    wav.write("RIFF", 4);
    // The RIFF size counts everything after itself: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the header of the data chunk make 36, then the samples.
    u32(36 + data);
    wav.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(channels * 2);
    u16(16);
    wav.write("data", 4);
    u32(data);
    wav << std::string(data, '\0');
    // Flushes the samples to disk; ffmpeg reads the file while the stream object is still in
    // scope.
    wav.close();
    ASSERT_EQ(shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -i c100.wav -map 0:v -map 1:a -t 1 "
                    "-c:v ffv1 -c:a copy c100.mkv"),
              0)
        << errors();
    const std::string tool = quote(besideExecutable("dspfx"));
    for (const std::string command :
         {"apply solarize c100.mkv out.mp4", "transition spiral c100.mkv c100.mkv out.mp4 --frames 5"}) {
        for (const std::string prefix : {"DSPFX_VIDEO_SERIAL=1 ", ""}) {
            SCOPED_TRACE(prefix + command);
            const int status = shell(prefix + tool + " " + command + " -q");
            // A run ended by a signal has no exit code, so this must hold before WEXITSTATUS means
            // anything. An orderly failure with status 1 is expected, not a crash.
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1) << errors();
            EXPECT_NE(errors().find("cannot convert the audio"), std::string::npos) << errors();
            EXPECT_EQ(errors().find("LeakSanitizer"), std::string::npos) << errors();
            EXPECT_FALSE(fs::exists(path("out.mp4")));
        }
    }
}

} // namespace
} // namespace dspfx::test
