// Shared pieces of the dspfx tool: the error that ends a command with a
// message, frame geometry parsing, and the module the commands work with.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"

namespace dspfx::cli {

// Ends the command: main prints "dspfx: <message>" and exits with code.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message, int code = 1) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// Exit code of a command-line mistake (as opposed to a failed run).
constexpr int kUsageError = 2;

struct Size {
    int width = 0;
    int height = 0;
};

// "1920x1080"; each side 1 to kMaxFrameSide.
Size parseSize(const std::string& text);
std::string formatSize(int width, int height);

// Options shared by every command that loads the module.
struct ModuleOptions {
    std::string path; // empty: the dspfx.so beside the executable
};

std::string defaultModulePath();
std::unique_ptr<host::Module> loadModule(const ModuleOptions& options);

// The effect by identifier, display name or key; a Failure listing close
// names when there is none.
const DspEffectDesc& findEffectOrFail(const host::Module& module, const std::string& name);

std::string hexResult(DspHResult result);
// A sentence for a failed callback ("not implemented in this module", ...).
std::string describeResult(DspHResult result);

// Writes "dspfx: warning: <text>" to standard error.
void warn(const std::string& text);

// Whether standard error is a terminal (for the progress bar).
bool stderrIsTerminal();

std::string joinNames(const std::vector<std::string>& names);

// The text as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

} // namespace dspfx::cli
