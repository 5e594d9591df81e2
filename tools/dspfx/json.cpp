// Writing the tool's JSON documents in its layout.
#include "tools/dspfx/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace dspfx::cli {

namespace {

// A single value that is no array or object: text as nlohmann escapes it
// (bad UTF-8 replaced), floats in their shortest form; JSON has no NaN or
// infinity, so those are null.
std::string scalarText(const Json& value)
{
    if (value.is_number_float()) {
        // Json stores its floats in single precision, so this read loses nothing and the digits
        // below are those of the stored value.
        const float number = value.get<float>();
        if (!std::isfinite(number))
            return "null";
        // to_chars adds no terminator, so the string ends at result.ptr. 0.1f comes out as 0.1 and
        // 1.0f as plain 1; the shortest form of a float stays well under 32 characters, so the
        // call cannot run out of room.
        char text[32];
        const auto result = std::to_chars(text, text + sizeof(text), number);
        return std::string(text, result.ptr);
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Declared ahead because the array and object writers call it for their contents and it calls them
// back.
void writeValue(std::string& out, const Json& value, int depth);

void writeArray(std::string& out, const Json& array, int depth)
{
    const auto isNumber = [](const Json& element) { return element.is_number(); };
    const auto isObject = [](const Json& element) { return element.is_object(); };
    out += '[';
    // all_of holds for an empty array too; without the first test, [] would be written with a line
    // break inside.
    if (!array.empty() && std::all_of(array.begin(), array.end(), isObject)) {
        // At depth 1 the elements stand 4 spaces in and the closing bracket 2.
        const std::string indent(2 * static_cast<std::size_t>(depth + 1), ' ');
        for (std::size_t i = 0; i < array.size(); ++i) {
            out += i ? ",\n" : "\n";
            out += indent;
            writeValue(out, array[i], depth + 1);
        }
        out += '\n';
        out.append(2 * static_cast<std::size_t>(depth), ' ');
    } else {
        const char* separator = std::all_of(array.begin(), array.end(), isNumber) ? "," : ", ";
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i)
                out += separator;
            // No new line was begun, so the depth stays the same for what is nested here.
            writeValue(out, array[i], depth);
        }
    }
    out += ']';
}

void writeObject(std::string& out, const Json& object, int depth)
{
    out += '{';
    bool first = true;
    for (const auto& [key, member] : object.items()) {
        if (!first)
            out += ", ";
        first = false;
        // Keys get the same quoting and escaping as text values.
        out += scalarText(Json(key));
        out += ": ";
        writeValue(out, member, depth);
    }
    out += '}';
}

void writeValue(std::string& out, const Json& value, int depth)
{
    if (value.is_array())
        writeArray(out, value, depth);
    else if (value.is_object())
        writeObject(out, value, depth);
    else
        out += scalarText(value);
}

} // namespace

std::string jsonString(const std::string& text) { return scalarText(Json(text)); }

std::string jsonText(const Json& value, int depth)
{
    std::string out;
    writeValue(out, value, depth);
    return out;
}

} // namespace dspfx::cli
