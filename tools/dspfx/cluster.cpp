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

} // namespace

int runCluster(const ModuleOptions& module, const std::vector<std::string>& arguments)
{
    const std::string python = pythonPath();
    if (access(python.c_str(), X_OK) != 0)
        throw Failure("dspfx cluster runs in " + python + ", which is not there (DSPFX_PYTHON names another)");
    const std::string self = platform::fromPath(platform::executablePath());
    // In a build tree the package lies in python/ beside the program;
    // installed, python3 finds it in its own path.
    const std::string buildPackage = folderOf(self) + "/python";
    if (platform::fileExists(platform::toPath(buildPackage + "/dspfx/cluster.py"))) {
        const char* old = std::getenv("PYTHONPATH");
        const std::string path = buildPackage + (old && *old ? ":" + std::string(old) : std::string());
        setenv("PYTHONPATH", path.c_str(), 1);
    }
    if (!std::getenv("DSPFX_TOOL"))
        setenv("DSPFX_TOOL", self.c_str(), 1);

    std::vector<std::string> command = {python, "-m", "dspfx.cluster"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (!module.path.empty()) {
        command.push_back("--module");
        command.push_back(module.path);
    }
    std::vector<char*> argv;
    for (std::string& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(python.c_str(), argv.data());
    throw Failure("cannot run " + python + ": " + std::strerror(errno));
}

} // namespace dspfx::cli
