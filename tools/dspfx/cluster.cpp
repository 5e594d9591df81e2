// dspfx cluster: runs the cluster renderer, the Python module dspfx.cluster,
// in Debian's python3 with the arguments as they are. The workers' tasks
// run this same program unless --tool names another.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/platform.h"
#include "tools/dspfx/commands.h"

namespace dspfx::cli {

namespace {

// The interpreter the python3-* packages install into (another python3 may
// come first on PATH); DSPFX_PYTHON names another.
std::string pythonPath()
{
    const char* given = std::getenv("DSPFX_PYTHON");
    return given && *given ? given : "/usr/bin/python3";
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Python in isolated mode imports nothing from the current folder, the
// script's folder, PYTHON* variables or the user's site folder; this puts
// the package's folder first, then runs the renderer.
constexpr const char* kRunCluster = "import sys\n"
                                    "folder = sys.argv.pop(1)\n"
                                    "if folder:\n"
                                    "    sys.path.insert(0, folder)\n"
                                    "from dspfx.cluster import main\n"
                                    "sys.exit(main(sys.argv[1:]))\n";

} // namespace

int runCluster(const ModuleOptions& module, const std::vector<std::string>& arguments)
{
    const std::string python = pythonPath();
    if (access(python.c_str(), X_OK) != 0)
        throw Failure("dspfx cluster runs in " + python + ", which is not there (DSPFX_PYTHON names another)");
    const std::string self = platform::fromPath(platform::executablePath());
    // The package beside this program: python/ in a build tree, or
    // PREFIX/lib/python3/dist-packages for a tool in PREFIX/bin; else the
    // one on python3's own path.
    std::string package;
    for (const std::string& folder : {folderOf(self) + "/python", folderOf(self) + "/../lib/python3/dist-packages"})
        if (platform::fileExists(platform::toPath(folder + "/dspfx/cluster.py"))) {
            package = folder;
            break;
        }
    if (!std::getenv("DSPFX_TOOL"))
        setenv("DSPFX_TOOL", self.c_str(), 1);

    std::vector<std::string> command = {python, "-I", "-c", kRunCluster, package};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (!module.path.empty()) {
        command.push_back("--module");
        command.push_back(module.path);
    }
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(python.c_str(), argv.data());
    throw Failure("cannot run " + python + ": " + std::strerror(errno));
}

} // namespace dspfx::cli
