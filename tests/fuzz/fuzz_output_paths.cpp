// libFuzzer target over where output goes: one fuzz input is a file name
// (pieces of names, patterns and extensions), the folder it is in (a
// private one, a shared sticky one of this user, a shared sticky one of
// another user), what is already at the name (nothing, a file, a folder,
// links of this or another user to a file outside, chains, loops, dangling
// links, a device) and whether the output is committed.
//
// The checks abort: a link of another user in a shared folder followed; a
// file outside changed when the output was not committed or was refused;
// a committed output whose bytes are not at the name's final target, or a
// link at the name that is no longer one; a temporary file left behind; a
// folder at the name not refused as a usage error; a refusal without a
// message. Frame name patterns and file kinds are checked on the same
// names: a pattern accepted gives distinct names that hold the frame's
// number, and the kind agrees with the extension.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "media/error.h"
#include "media/files.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using namespace dspfx;
namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    fuzz::failCase("fuzz_output_paths", what, detail);
}

constexpr uid_t kOther = 65534;

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A name from the fuzz bytes: a few pieces, then an extension.
std::string nameFrom(fuzz::Input& in)
{
    static const char* const pieces[] = {"a", "b", ".",  "%",    "d", "0",  "3", ":",
                                         "-", " ", "%%", "%03d", "x", "..", "c:"};
    static const char* const endings[] = {".png", ".jpg", ".mkv", ".bgra", "", ".m3u8", "%03d.png", ".tmp-1", ".JPEG"};
    std::string name;
    const int count = in.u8() % 6 + 1;
    for (int i = 0; i < count; ++i)
        name += pieces[in.u8() % (sizeof(pieces) / sizeof(pieces[0]))];
    return name + endings[in.u8() % (sizeof(endings) / sizeof(endings[0]))];
}

void checkPatternAndKind(const std::string& name)
{
    if (media::FramePattern::looksLikePattern(name)) {
        try {
            const media::FramePattern pattern(name);
            std::string previous;
            for (int frame : {0, 7, 123, 2147483647}) {
                const std::string made = pattern.name(frame);
                if (made.find(std::to_string(frame)) == std::string::npos || made == previous)
                    fail("a pattern's frame name without its number or the same for two frames", name + " " + made);
                previous = made;
            }
        } catch (const media::Failure& failure) {
            if (failure.code() != media::kUsageError || std::string(failure.what()).find(name) == std::string::npos)
                fail("a refused pattern that is not a usage error naming it", name);
        }
    }
    const media::FileKind kind = media::fileKindOf(name);
    const bool png = media::endsWithIgnoreCase(name, ".png");
    if ((kind == media::FileKind::Png) != png)
        fail("a file kind that disagrees with the extension", name);
}

// A hidden ".NAME.tmp-..." file other than the name itself.
bool hasTemporary(const fs::path& dir, const fs::path& name)
{
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        if (entry.path() != name && file.rfind(".", 0) == 0 && file.find(".tmp-") != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const std::string name = nameFrom(in);
    checkPatternAndKind(name);
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        return 0;
    const std::uint8_t folderKind = in.u8() % 3;
    const std::uint8_t state = in.u8() % 9;
    const bool commit = in.u8() & 1;
    const std::string bytes(in.run(64));
    const bool root = geteuid() == 0;

    char scratch[] = "/tmp/fuzz_output_paths.XXXXXX";
    if (!mkdtemp(scratch))
        fail("mkdtemp failed", scratch);
    const fs::path top(scratch);
    const fs::path folder = top / (folderKind == 0 ? "private" : "shared");
    fs::create_directories(folder);
    chmod(folder.c_str(), folderKind == 0 ? 0755 : 01777);
    if (folderKind == 2 && root)
        chown(folder.c_str(), kOther, kOther);
    const fs::path outside = top / "outside";
    put(outside, "outside");
    const fs::path target = folder / name;

    // What is at the name before the output opens.
    bool foreignLink = false; // a link the rule refuses
    fs::path finalTarget = target;
    const auto plantLink = [&](const fs::path& link, const fs::path& to, uid_t owner) {
        fs::create_symlink(to, link);
        if (root && owner != geteuid()) {
            lchown(link.c_str(), owner, owner);
            const bool folderOwned = folderKind == 2; // the shared folder of that user
            if (folderKind != 0 && !folderOwned)
                foreignLink = true;
        }
    };
    switch (state) {
    case 0:
        break;
    case 1:
        put(target, "old");
        break;
    case 2:
        fs::create_directory(target);
        break;
    case 3:
        plantLink(target, outside, geteuid());
        finalTarget = outside;
        break;
    case 4:
        plantLink(target, outside, kOther);
        finalTarget = outside;
        break;
    case 5: // a chain: this user's link to another user's link in the same folder
        plantLink(folder / "hop", outside, kOther);
        plantLink(target, folder / "hop", geteuid());
        finalTarget = outside;
        break;
    case 6:
        plantLink(target, top / "nowhere", geteuid());
        finalTarget = top / "nowhere";
        break;
    case 7:
        fs::create_symlink(target.filename(), target);
        break; // a loop
    case 8:
        plantLink(target, "/dev/null", geteuid());
        finalTarget = "/dev/null";
        break;
    }
    const bool loop = state == 7;

    bool opened = false;
    try {
        media::OutputFile file(target.string());
        opened = true;
        if (foreignLink)
            fail("a link of another user in a shared folder was followed", target.string());
        if (state == 2)
            fail("a folder at the name was opened", target.string());
        file.write(bytes.data(), bytes.size());
        if (commit)
            file.commit();
    } catch (const media::Failure& failure) {
        if (std::string(failure.what()).empty())
            fail("a refusal without a message", target.string());
        if (state == 2 && failure.code() != media::kUsageError)
            fail("a folder at the name not refused as a usage error", target.string());
    }
    if (!opened && !foreignLink && !loop && state != 2 && state != 8 && fs::exists(folder))
        fail("an output that could be written was refused", target.string() + " state " + std::to_string(state));
    if (opened && commit && state != 8) {
        if (contents(finalTarget) != bytes)
            fail("a committed output whose bytes are not at the final target", target.string());
        if (state >= 3 && state <= 6 && !fs::is_symlink(fs::symlink_status(target)))
            fail("a link at the name replaced by a file", target.string());
    } else if (finalTarget == outside && contents(outside) != "outside") {
        fail("the file outside changed without a commit", target.string());
    }
    if (state == 1 && !(opened && commit) && contents(target) != "old")
        fail("the old output changed without a commit", target.string());
    if (hasTemporary(top, target))
        fail("a temporary file left behind", target.string());
    std::error_code ignored;
    fs::remove_all(top, ignored);
    return 0;
}
