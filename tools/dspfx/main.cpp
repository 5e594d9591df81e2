// dspfx: the command-line host of the effect module. It lists the
// catalogue, applies filters to pictures and raw video streams, renders
// transitions, draws a gallery of every effect and measures speed, always
// through the module's two exports.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>

#include "media/files.h"
#include "tools/dspfx/commands.h"

namespace {

using namespace dspfx::cli;

// This text and those below start with a line break right after the opening parenthesis, which
// sets them apart from the options printed above. They are passed to footer() as finished text, so
// a % in them is not doubled.
const char* const kMainExamples = R"(
Examples:
  dspfx list                                   every effect with its parameters
  dspfx gallery                                all effects on a test picture -> gallery.png
  dspfx apply solarize in.png out.jpg -p threshold=90
  dspfx apply wave phone.mp4 out.mp4           video with its sound, rate and rotation
  dspfx transition spiral a.mp4 b.mp4 edit.mp4 --frames 25
  dspfx transition rotatecw a.png b.png out/%03d.png --frames 25
  dspfx bench --size 1280x720 --effects solarize,wave
  dspfx docs                                   docs/effects.md with pictures of every effect
  dspfx cluster apply wave in.mp4 out.mp4 --workers 4

Run 'dspfx COMMAND --help' for the options of a command.)";

const char* const kListExamples = R"(
Examples:
  dspfx list
  dspfx list --verbose
  dspfx list fisheye
  dspfx list --json)";

// Describes rules that are carried out elsewhere, such as which file names select which output; a
// change in runApply's handling of names or parameter values has to be matched here by hand.
const char* const kApplyExamples = R"(
INPUT: a picture (PNG of any colour type, 8 or 16 bits; JPEG), a video file
(anything ffmpeg reads), or raw frames: a file or - for standard input, with
--size (and --pix, unless the name ends in .bgra, .vuya or .yuva444p).
OUTPUT, by its name: .png or .jpg; a frame name pattern such as out/%04d.png
(one picture per frame); a video file (.mp4, .mkv, .mov, .webm, ...; from a
video INPUT, keeping its timing, colour description, rotation and sound); a
raw file (.bgra, .vuya, .yuva444p, or any name with --pix); - for raw frames
on standard output. A device or FIFO is written in place, a symbolic link's
target is written; other output files appear only when complete.

Parameter values: numbers; on/off for switches; #RRGGBB or r,g,b for colours;
x,y for points; left,top,right,bottom for rectangles (fractions of the frame);
item names (or indexes) for enumerations. NAME is the display name or the key
(P1, P2, ...), in any case. 'dspfx list EFFECT' shows the parameters and what
the effect does with alpha.

Examples:
  dspfx apply solarize photo.png out.png
  dspfx apply moonlight photo.jpg out.jpg -p degree=20 -p masktype=circle -p mask=0.2,0.2,0.8,0.8
  dspfx apply fisheye photo.png out.png -p position=0.3,0.5 --format ayuv
  dspfx apply glass clip.mp4 out.mp4 --crf 18
  dspfx apply wave clip.mov out.mkv --lossless --format ayuv
  ffmpeg -i in.mp4 -f rawvideo -pix_fmt yuva444p - |
    dspfx apply glass - - --size 720x576 --pix yuva444p --field 1 --aspect 16:9 |
    ffmpeg -f rawvideo -pix_fmt yuva444p -s 720x576 -i - out.mkv)";

// By the formula in the text, 25 frames run from 0/24 = 0 through 12/24 = 0.5 to 24/24 = 1, so
// both ends are reached. A single frame would divide by 0, hence its own rule.
const char* const kTransitionExamples = R"(
A and B: pictures (the same every frame), raw streams (- for standard input,
or a file; with --size and --pix), or two video files. Frame i of N is rendered
at progress i/(N-1); a single frame at 0. OUTPUT: a frame name pattern
(out/%03d.png), - for raw frames, a raw file, one picture when N is 1, or a
video file.

With two video files the output is the edit: A until its last N frames, the
N transition frames from A's tail into B's head, then the rest of B, with the
sound crossfaded over the same frames. --transition-only writes only the N
transition frames (to a video file, pictures or raw frames).

Examples:
  dspfx transition spiral a.mp4 b.mp4 edit.mp4 --frames 25
  dspfx transition spiral a.mp4 b.mp4 mix/%03d.png --frames 25 --transition-only
  dspfx transition rotatecw a.png b.png out/%03d.png --frames 25
  dspfx transition windshieldleft clip1.bgra clip2.bgra - --frames 50 --size 1280x720 > t.bgra)";

const char* const kGalleryExamples = R"(
The built-in test picture (colour bars, ramps, fine lines, a checkerboard, a
face, circles and text) goes through every effect with its default
parameters; transitions run at 0.5 between it and a second built-in picture
(or --input-b) and are framed and labelled "A>B".
Effects the module does not implement are drawn as marked empty tiles and
listed on standard error.

Examples:
  dspfx gallery
  dspfx gallery sheet.png --input photo.png --input-b other.jpg)";

const char* const kDocsExamples = R"(
Writes OUTDIR/effects.md and its pictures in OUTDIR/effects/ (PNG, 240 pixels
wide): every effect's description from the module's texts, the test picture
before and after it (a transition as frames at progress 0, 0.25, 0.5, 0.75
and 1), its parameter table, and rows of pictures for the parameters that
change the look most. The same level and thread count give the same bytes.

Examples:
  dspfx docs                                   docs/effects.md here
  dspfx docs /tmp/preview --level 4)";

const char* const kBenchExamples = R"(
Examples:
  dspfx bench
  dspfx bench --size 1280x720 --threads 4 --effects solarize,wave --seconds 2
  dspfx bench --json > bench.json)";

// The options that apply and transition have in common. Each is bound by reference to a member of
// frame, which must outlive the parse; a member whose option is not given keeps the value it had.
// A name added here must not be added to either command again, since CLI11 throws on a duplicate
// while the options are being built.
void addFrameOptions(CLI::App* command, FrameOptions& frame)
{
    // The option fills a list, and CLI11 would let such an option take several arguments in a row.
    // One value per -p leaves a following file name to the positional arguments, and TakeAll keeps
    // the values of repeated uses, in order.
    command->add_option("-p,--param", frame.params, "Parameter setting NAME=VALUE (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("NAME=VALUE");
    // type_name only changes the placeholder shown in the help. It checks nothing, so a malformed
    // size passes the parse and is left to the command.
    command->add_option("--size", frame.size, "Frame size of raw input, e.g. 1920x1080")->type_name("WxH");
    command
        ->add_option("--pix", frame.pix,
                     "Raw frame layout: bgra, vuya or yuva444p (default: by the file name's extension, else bgra)")
        ->type_name("LAYOUT");
    // A range check runs during the parse: 0 or 101 ends as a usage error before any module is
    // loaded.
    command->add_option("--quality", frame.quality, "JPEG output quality (default 90)")->check(CLI::Range(1, 100));
    // The default named here depends on the kind of input, which is not known yet, so no default
    // is set at this point. The same holds for --pix and --codec.
    command
        ->add_option("--format", frame.format,
                     "Module pixel format: argb or ayuv (default: argb for pictures, video files and bgra, ayuv "
                     "for vuya and yuva444p)")
        ->type_name("FORMAT");
    command->add_option("--field", frame.field, "0 whole frames, 1 first field, 2 second field")
        ->check(CLI::Range(0, 2));
    command->add_option("--aspect", frame.aspect, "Display aspect W:H for non-square pixels (0:0 square)")
        ->type_name("W:H");
    command->add_option("--threads", frame.threads, "Worker threads (default: one per processor)")
        ->check(CLI::Range(1, 256));
    command
        ->add_option("--level", frame.level,
                     "Processing level: 1 the scalar reference forms, 3 the SSE2 forms, 4 also the SSE4.1 forms "
                     "(default: the highest this processor runs)")
        ->check(CLI::Range(0, 100));
    // No check is attached, so whatever converts to the member's type is accepted.
    command->add_option(
        "--seed", frame.seed,
        "Random seed (default 0): frame i of the render draws its random numbers from this seed and i alone, "
        "so any range of frames, rendered anywhere, gives the same bytes");
    command->add_flag("-q,--quiet", frame.quiet, "No progress bar and no warnings");
    // The flag turns a correction off: unset, the listed effects get the input's alpha back.
    command->add_flag("--module-alpha", frame.moduleAlpha,
                      "Keep the alpha the effect writes even where it carries no picture (Halftone, Abstractionism, "
                      "...: see 'dspfx list EFFECT'); by default those get the input's alpha back");
    command
        ->add_option("--codec", frame.codec,
                     "Video encoder of a video OUTPUT (default: libx264 in 4:2:0 for mp4, mov, mkv; the "
                     "container's own otherwise)")
        ->type_name("NAME");
    command->add_option("--crf", frame.crf, "Constant rate factor of the video encoder (lower is better; x264: 23)")
        ->check(CLI::Range(0, 63));
    command
        ->add_option("--rate", frame.rate,
                     "Frame rate of a video OUTPUT made from pictures or raw frames (default 25; 30000/1001)")
        ->type_name("FPS");
    command->add_flag("--lossless", frame.lossless,
                      "Lossless video (FFV1 unless --codec says otherwise; use .mkv or .avi)");
    // Another flag that switches off a default: unset, a clip with a rotation tag is turned
    // upright.
    command->add_flag("--no-autorotate", frame.noAutorotate,
                      "Video files: process the frames as stored and keep the rotation tag; by default a clip "
                      "with a rotation tag (display matrix) is turned upright first, as players show it, and "
                      "the output is upright without the tag");
}

// The command line read and its command run; a failing command prints one
// line and returns its exit status.
int runCommandLine(int argc, char** argv)
{
    CLI::App app{"dspfx: apply the module's video effects to pictures, video files and raw video streams", "dspfx"};
    // Exactly one command must be given; none at all is a parse error, so the dispatch below finds
    // one that was parsed.
    app.require_subcommand(1);
    // Has to come before the commands are added, because a CLI11 subcommand copies this setting
    // from its parent when it is created. It lets an option that the command does not know, such
    // as --module, be matched by the program itself.
    app.fallthrough();
    // Subcommands inherit this footer as well, which is why each of them sets its own below.
    app.footer(kMainExamples);
    ModuleOptions module;
    // Accepted before or after the command's name (the options fall through).
    std::uint64_t maxPixels = dspfx::media::maxPixels.load();
    app.add_option("--max-pixels", maxPixels,
                   "Refuse pictures and video frames read from files with more pixels than this (width x height; "
                   "default " +
                       std::to_string(maxPixels) +
                       ", every size of up to 16384 a side), before any "
                       "memory is given to them")
        ->check(CLI::Range(std::uint64_t(1), maxPixels))
        ->type_name("N");
    app.add_option("--module", module.path,
                   "Effect module file (default: dspfx.so beside this program, else the installed module)")
        ->type_name("PATH");

    // The option structures are locals of this function, not of smaller blocks, because CLI11
    // keeps references to their members and writes to them during the parse. The App pointers are
    // owned by app and are not to be deleted.
    ListOptions listOptions;
    CLI::App* list = app.add_subcommand("list", "Show the catalogue: every effect, or one in detail");
    // Not required: left out, the string stays empty and runList shows the whole catalogue.
    list->add_option("EFFECT", listOptions.effect, "Effect name or identifier");
    list->add_flag("--json", listOptions.json, "Machine-readable output");
    list->add_flag("-v,--verbose", listOptions.verbose,
                   "The overview with the catalogue's identifiers, parameter keys and types, and surface types");
    list->footer(kListExamples);

    ApplyOptions applyOptions;
    CLI::App* apply = app.add_subcommand("apply", "Apply a filter to a picture, a video file or a raw video stream");
    // Positional arguments are filled in the order they are added, so EFFECT, INPUT and OUTPUT
    // must be declared in this order.
    apply->add_option("EFFECT", applyOptions.effect, "Filter name or identifier")->required();
    apply->add_option("INPUT", applyOptions.input, "Input picture, video file, raw file, or - for standard input")
        ->required();
    apply
        ->add_option("OUTPUT", applyOptions.output,
                     "Output picture, pattern, video file, raw file, or - for standard output")
        ->required();
    addFrameOptions(apply, applyOptions.frame);
    // Added here and not in addFrameOptions because the two commands differ: apply may leave it
    // out and run to the end of its input, while transition requires it.
    apply->add_option("--frames", applyOptions.frame.frames, "Number of frames to process (default: all)")
        ->check(CLI::Range(1, 100000000));
    // Also kept out of the shared options, since the same member has another meaning in each
    // command: here it is the first input frame processed, in transition the first frame written
    // of the finished edit.
    apply
        ->add_option("--start", applyOptions.frame.start,
                     "First frame to process (from 0; the frames before it are read and dropped), numbered as in "
                     "the whole render, so a range gives the frames a whole render gives there")
        ->check(CLI::Range(0, 100000000));
    // Only the numbering for the random seed changes, not which frames are read. For a piece whose
    // first frame was number 500 of the longer video, --index 500 seeds its frame 3 as 503.
    apply
        ->add_option("--index", applyOptions.frame.index,
                     "The render's number of the first frame processed (default: --start), for a piece cut from a "
                     "longer video: frame k of the input is seeded as frame N+k")
        ->check(CLI::Range(0LL, 1LL << 53));
    apply->footer(kApplyExamples);

    TransitionOptions transitionOptions;
    CLI::App* transition = app.add_subcommand("transition", "Render a transition from A to B over N frames");
    transition->add_option("EFFECT", transitionOptions.effect, "Transition name or identifier")->required();
    transition->add_option("A", transitionOptions.a, "Outgoing picture, stream or video file")->required();
    transition->add_option("B", transitionOptions.b, "Incoming picture, stream or video file")->required();
    transition
        ->add_option("OUTPUT", transitionOptions.output,
                     "Frame name pattern, -, raw file, one picture, or a video file")
        ->required();
    addFrameOptions(transition, transitionOptions.frame);
    // Required because a frame's progress is worked out from the total N, which two still pictures
    // cannot supply.
    transition->add_option("--frames", transitionOptions.frame.frames, "Number of frames")
        ->required()
        ->check(CLI::Range(1, 100000000));
    transition
        ->add_option("--start", transitionOptions.frame.start,
                     "With video files: the first output frame written (from 0); the frames before it are "
                     "decoded but not written")
        ->check(CLI::Range(0, 100000000));
    // Together with --start this selects a stretch of the output: --start 100 --count 50 writes
    // frames 100 to 149.
    transition
        ->add_option("--count", transitionOptions.frame.count,
                     "With video files: output frames written from --start on (default: all); the sound is the "
                     "whole edit's")
        ->check(CLI::Range(1, 100000000));
    transition->add_flag("--transition-only", transitionOptions.frame.transitionOnly,
                         "With video files: write only the N transition frames, not the edit");
    transition->footer(kTransitionExamples);

    GalleryOptions galleryOptions;
    CLI::App* gallery = app.add_subcommand("gallery", "Draw every effect on one labelled contact sheet");
    // Optional, unlike the outputs of apply and transition.
    gallery->add_option("OUTPUT", galleryOptions.output, "Output PNG (default gallery.png)");
    gallery
        ->add_option("--input", galleryOptions.input,
                     "Picture A: this PNG or JPEG instead of the built-in test picture")
        ->type_name("PICTURE");
    // Used for the transitions only, which need a second picture; filters are drawn from picture A
    // alone.
    gallery
        ->add_option("--input-b", galleryOptions.inputB,
                     "Picture B of the transitions (brought to A's size) instead of the built-in second picture")
        ->type_name("PICTURE");
    gallery->add_option("--threads", galleryOptions.threads, "Worker threads (default: one per processor)")
        ->check(CLI::Range(1, 256));
    gallery->footer(kGalleryExamples);

    DocsOptions docsOptions;
    CLI::App* docs = app.add_subcommand("docs", "Write effects.md with pictures of every effect and its parameters");
    docs->add_option("OUTDIR", docsOptions.outdir, "Folder for effects.md and effects/ (default docs)");
    // The defaults named for threads and level are fixed numbers, where bench takes its own from
    // the processor. That goes with the promise in the footer that the same settings give the same
    // bytes.
    docs->add_option("--threads", docsOptions.threads, "Worker threads (default 1)")->check(CLI::Range(1, 256));
    docs->add_option("--level", docsOptions.level, "Processing level (default 1, the scalar reference forms)")
        ->check(CLI::Range(0, 100));
    docs->add_flag("-q,--quiet", docsOptions.quiet, "No progress on standard error");
    docs->footer(kDocsExamples);

    BenchOptions benchOptions;
    CLI::App* bench = app.add_subcommand("bench", "Measure milliseconds per frame on 1 and N threads");
    bench->add_option("--size", benchOptions.size, "Frame size (default 1920x1080)")->type_name("WxH");
    bench->add_option("--threads", benchOptions.threads, "N (default: one per processor)")->check(CLI::Range(1, 256));
    // One argument with commas inside, not a repeatable option like -p.
    bench->add_option("--effects", benchOptions.effects, "Comma-separated effects (default: all)")
        ->type_name("A,B,...");
    bench->add_option("--seconds", benchOptions.seconds, "Time per measurement (default 0.5)");
    bench->add_option("--level", benchOptions.level, "Processing level (default: the highest this processor runs)")
        ->check(CLI::Range(0, 100));
    bench->add_flag("--json", benchOptions.json, "Machine-readable output");
    bench->footer(kBenchExamples);

    std::vector<std::string> clusterArguments;
    CLI::App* cluster = app.add_subcommand("cluster", "Render a video or a transition edit over a Dask cluster");
    // Every argument after "cluster", --help included, goes to the module.
    cluster->prefix_command();
    // Without this the collected arguments would be reported as an error at the end of the parse.
    cluster->allow_extras();
    // Undoes the setting copied from app. Otherwise an option such as --module after "cluster"
    // would be taken by this program and would be missing from the arguments passed on; written
    // before "cluster" it still fills module.
    cluster->fallthrough(false);
    // Called with no name, this removes the help option the command inherited, so --help is left
    // among the arguments like any other.
    cluster->set_help_flag();
    cluster->footer("Runs python3 -m dspfx.cluster with the arguments that follow; 'dspfx cluster --help' lists "
                    "them (--scheduler, --workers, --shared, --split, --segment-frames, --tool, ...).");

    try {
        // Fills the option structures and maxPixels; no command has run when it returns.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports a request for help as a ParseError too. exit prints the help or the error
        // message and returns 0 for help, so that ends in success, while the various codes of real
        // errors become the one usage status.
        const int code = app.exit(error);
        return code == 0 ? 0 : kUsageError;
    }

    // Stored before the dispatch, so the command sees the new limit from its first picture on.
    // Without the option this writes back the value loaded above.
    dspfx::media::maxPixels.store(maxPixels);
    // An interrupted render leaves no temporary file behind.
    dspfx::media::removeTemporariesOnSignals();
    try {
        // parsed() tells which command was named. A new command needs a branch here as well;
        // without one it would parse and then fall through to the usage status at the end.
        if (list->parsed())
            return runList(module, listOptions);
        if (apply->parsed())
            return runApply(module, applyOptions);
        if (transition->parsed())
            return runTransition(module, transitionOptions);
        if (gallery->parsed())
            return runGallery(module, galleryOptions);
        if (bench->parsed())
            return runBench(module, benchOptions);
        if (docs->parsed())
            return runDocs(module, docsOptions);
        if (cluster->parsed())
            return runCluster(module, cluster->remaining());
    } catch (const Failure& failure) {
        // Standard output is buffered when it goes to a file or pipe. Flushing first puts what the
        // command already printed ahead of the error message when both streams share a
        // destination.
        std::fflush(stdout);
        std::fprintf(stderr, "dspfx: %s\n", failure.what());
        // The failure carries its own exit status, so commands can tell kinds of failure apart.
        return failure.code();
    }
    // Reached only when none of the branches above matched.
    return kUsageError;
}

} // namespace

int main(int argc, char** argv)
{
    // Any other failure, building the options among them (out of memory):
    // one line and the status of a failing command, never an exception out
    // of main.
    try {
        return runCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
        // This handler must stand before the one for std::exception, from which bad_alloc derives.
        // Its message is a fixed text, so no string has to be built when memory has run out.
        std::fprintf(stderr, "dspfx: out of memory\n");
        return 1;
    } catch (const std::exception& error) {
        // Also catches what CLI11 throws while options are being added, such as a name used twice,
        // because that happens outside the try around the parse.
        std::fprintf(stderr, "dspfx: %s\n", error.what());
        return 1;
    }
}
