// The tool's JSON: documents built with nlohmann's json and written in the
// tool's layout, which keeps a record on one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dspfx::cli {

// Members keep the order they were added in. Numbers with a fraction are
// single-precision floats, as the catalogue holds them, so they are written
// in the shortest form that reads back to the same float (as -p takes them).
using Json =
    nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

// The value as JSON text: ", " between members and elements and ": " after a
// key, all on one line, except that
//   - an array of numbers is written without spaces ([0.5,0.5], as a point
//     is typed),
//   - an array of objects has each object on a line of its own, indented by
//     two spaces per level (depth is the level of the value itself), and its
//     closing bracket on a line of its own.
// Text that is not UTF-8 has its bad bytes replaced by U+FFFD.
std::string jsonText(const Json& value, int depth = 0);

} // namespace dspfx::cli
