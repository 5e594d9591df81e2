// Shared pieces of the dspfx tool: the error that ends a command with a
// message, frame geometry parsing, and the module the commands work with.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/frames.h"
#include "host/host.h"
#include "media/error.h"
#include "media/frames.h"

namespace dspfx::cli {

// The tool works in the media library's pictures, frames and files; a
// Failure ends the command: main prints "dspfx: <message>" and exits with
// its code (kUsageError for command-line mistakes).
using namespace media;

// "1920x1080"; each side 1 to kMaxFrameSide.
Size parseSize(const std::string& text);

// --format: argb or ayuv.
std::uint32_t parseModuleFormat(const std::string& text);

// --rate: frames per second as N or N/D, each 1 to 1000000.
struct Rate {
    int num = 25;
    int den = 1;
};
Rate parseRate(const std::string& text);

// Options shared by every command that loads the module.
struct ModuleOptions {
    std::string path; // empty: the dspfx.so beside the executable
};

std::string defaultModulePath();
std::unique_ptr<host::Module> loadModule(const ModuleOptions& options);

// The effect by identifier, display name or key; a Failure listing close
// names when there is none.
// A whole number written as 1 to maxDigits decimal digits and nothing else
// (no sign, no spaces).
bool parseDigits(const std::string& text, std::size_t maxDigits, int* out);

const DspEffectDesc& findEffectOrFail(const host::Module& module, const std::string& name);

// bench --effects: comma-separated names (empty ones skipped), each found
// as findEffectOrFail finds it; an empty text is every effect, a text that
// names none a usage error.
std::vector<const DspEffectDesc*> effectsOfList(const host::Module& module, const std::string& list);

std::string hexResult(DspHResult result);
// A sentence for a failed callback ("not implemented in this module", ...).
using host::describeResult;

// Writes "dspfx: warning: <text>" to standard error.
void warn(const std::string& text);

// Whether standard error is a terminal (for the progress bar).
bool stderrIsTerminal();

using host::joinNames;

// The text as a JSON string literal, quotes included (tools/dspfx/json.h
// writes whole documents).
std::string jsonString(const std::string& text);

// ASCII letters in lower case: effect and parameter names as they are typed.
std::string lowered(std::string text);

} // namespace dspfx::cli
