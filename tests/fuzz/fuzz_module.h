// The module beside the running target, loaded once for the whole run; a
// target that cannot load it stops at once.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/host.h"
#include "tests/fuzz/fuzz_input.h"

namespace dspfx::fuzz {

inline host::Module& moduleBesideTarget()
{
    static host::Module* loaded = [] {
        std::string error;
        std::unique_ptr<host::Module> m = host::Module::load(besideExecutable("dspfx.so"), &error);
        if (!m) {
            std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
            std::abort();
        }
        return m.release(); // loaded for the whole run
    }();
    return *loaded;
}

} // namespace dspfx::fuzz
