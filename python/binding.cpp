// dspfx._dspfx: the Python binding of the host library. It loads the effect
// module, reads the catalogue, and renders numpy frames (H x W x 4 uint8,
// the module's byte order) through one FrameRenderer per Effect object with
// the interpreter lock released. Errors carry the tool's messages.
#include <dlfcn.h>
#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "host/frames.h"
#include "host/host.h"
#include "host/processing_level.h"
#include "media/error.h"
#include "media/video.h"
#include "platform/cpu_level.h"
#include "platform/platform.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace py = pybind11;

namespace dspfx::python {

// A message for Python, whole: a NUL (of a name given) is shown as Python
// writes it rather than ending the text.
std::string messageText(std::string text)
{
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
        text.replace(at, 1, "\\x00");
    return text;
}

// An unknown effect or parameter name (a KeyError in Python).
class UnknownName : public std::runtime_error {
public:
    explicit UnknownName(const std::string& message) : std::runtime_error(messageText(message)) {}
};

// The module failed to prepare or render (a RuntimeError in Python).
class RenderFailure : public std::runtime_error {
public:
    explicit RenderFailure(const std::string& message) : std::runtime_error(messageText(message)) {}
};

// A loaded module and the file it came from; Effects keep it alive.
struct LoadedModule {
    // Set by loadModule, which throws when loading fails, so every holder of a ModulePtr from
    // moduleFor may dereference this without a check.
    std::unique_ptr<host::Module> module;
    // The path text as requested. moduleFor compares it character by character, so two spellings
    // of one file count as two modules.
    std::string path;
};
using ModulePtr = std::shared_ptr<LoadedModule>;

constexpr int kMaxThreads = 256;
constexpr int kMaxLevel = 100;
constexpr int kMaxAspect = 65535;
constexpr long long kMaxIndex = std::numeric_limits<long long>::max();

// The folder of this extension's file.
std::string extensionFolder()
{
    // Looks up which loaded file contains this very function, so the answer is the extension's own
    // file and not the Python executable. A failed lookup gives the current folder.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&extensionFolder), &info) || !info.dli_fname)
        return ".";
    const std::string file = info.dli_fname;
    const std::size_t slash = file.find_last_of('/');
    // "/opt/x/_dspfx.so" gives "/opt/x". A file directly under the root gives an empty text, which
    // still works because the callers' "/dspfx.so" brings its own slash.
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// The module beside the extension, else the build tree's, else the installed one.
std::string defaultModulePath()
{
    const std::string folder = extensionFolder();
    // The order is the priority: the first file that exists wins. The two macros have to be string
    // literals, because they are joined to their neighbours at compile time, and they are read
    // relative to the extension's folder.
    const std::string candidates[] = {
        folder + "/dspfx.so",
        folder + "/" DSPFX_MODULE_FROM_BUILD "/dspfx.so",
        folder + "/" DSPFX_MODULE_FROM_PACKAGE "/dspfx.so",
    };
    for (const std::string& path : candidates)
        if (platform::fileExists(platform::toPath(path)))
            return std::filesystem::path(path).lexically_normal().string();
    // With no file found the last candidate is returned unchecked, so the absence is reported when
    // loadModule tries to open it. The normalising works on the text alone: "a/../b" becomes "b"
    // without looking at the disk.
    return std::filesystem::path(candidates[2]).lexically_normal().string();
}

// The dspfx tool that goes with this package: beside the extension (a
// wheel), beside the build tree's module, or the installed one; empty when
// none is there.
std::optional<std::string> defaultToolPath()
{
    const std::string folder = extensionFolder();
    const std::string candidates[] = {
        folder + "/dspfx",
        folder + "/" DSPFX_MODULE_FROM_BUILD "/dspfx",
        folder + "/" DSPFX_TOOL_FROM_PACKAGE "/dspfx",
    };
    for (const std::string& path : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0)
            return std::filesystem::path(path).lexically_normal().string();
    }
    return std::nullopt;
}

// Gives a fully loaded module or throws; the std::runtime_error reaches Python as a RuntimeError
// carrying the loader's own text.
ModulePtr loadModule(const std::string& path)
{
    std::string error;
    auto loaded = std::make_shared<LoadedModule>();
    loaded->path = path;
    loaded->module = host::Module::load(path, &error);
    if (!loaded->module)
        throw std::runtime_error("cannot open the effect module: " + error);
    return loaded;
}

// One module per path for the whole process.
ModulePtr moduleFor(const std::optional<std::string>& path)
{
    // Guards the list below. Loading happens while it is held, so two threads asking for the same
    // new path get one load and share its result.
    static std::mutex mutex;
    // Holds a reference to each module for the life of the process, so a module stays loaded after
    // its last Effect is gone and the next Effect finds it here.
    static std::vector<ModulePtr> loaded;
    const std::string wanted = path ? *path : defaultModulePath();
    std::lock_guard<std::mutex> lock(mutex);
    for (const ModulePtr& module : loaded)
        if (module->path == wanted)
            return module;
    // If loading throws, nothing is added, and a later call for the same path tries again.
    loaded.push_back(loadModule(wanted));
    return loaded.back();
}

// Returns a reference to the module's own description, not a copy. Effect keeps its address, which
// is why it also holds the module.
const DspEffectDesc& findEffectOrFail(const host::Module& module, const std::string& name)
{
    const DspEffectDesc* effect = module.findEffect(name);
    if (!effect)
        throw UnknownName(module.unknownEffectMessage(name) + " (dspfx.effects() lists all effects)");
    return *effect;
}

// The index returned counts into effect.pParams and is never negative; a failed search becomes an
// UnknownName here.
int findParamOrFail(const DspEffectDesc& effect, const std::string& name)
{
    const int index = host::findParam(effect, name);
    if (index < 0)
        throw UnknownName(host::unknownParamMessage(effect, name));
    return index;
}

// ---- parameter values between Python and the catalogue form ----

template <class T>
T readAt(const void* bytes, std::size_t index = 0)
{
    // Copies the bytes instead of casting the pointer, so the source needs no alignment. The index
    // counts elements, not bytes: readAt<float>(bytes, 2) reads bytes 8 to 11. A null pointer
    // gives zero.
    T value{};
    if (bytes)
        std::memcpy(&value, static_cast<const std::uint8_t*>(bytes) + sizeof(T) * index, sizeof(T));
    return value;
}

// A single-precision value as the Python float of its shortest decimal
// form that reads back as the same float (0.06, not 0.0599999986...).
py::float_ singleFloat(float value)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    *written.ptr = '\0';
    return py::float_(std::strtod(text, nullptr));
}

// The value as Python sees it: int, float, bool, (r, g, b), (x, y),
// (left, top, right, bottom), or an enumeration's item name.
py::object toPython(const DspParamDesc& param, const void* bytes)
{
    if (!bytes)
        return py::none();
    switch (param.nType) {
    case kDspParamByte:
        return py::int_(readAt<std::uint8_t>(bytes));
    case kDspParamInt:
        return py::int_(readAt<std::int32_t>(bytes));
    case kDspParamFloat:
        return singleFloat(readAt<float>(bytes));
    case kDspParamSwitch:
        return py::bool_(readAt<std::int32_t>(bytes) != 0);
    case kDspParamColor: {
        const std::uint32_t rgb = readAt<std::uint32_t>(bytes);
        return py::make_tuple(rgb & 255, (rgb >> 8) & 255, (rgb >> 16) & 255);
    }
    case kDspParamEnum: {
        const std::int32_t item = readAt<std::int32_t>(bytes);
        const std::vector<std::string> items = host::enumItems(param.pszNameId);
        if (item >= 0 && static_cast<std::size_t>(item) < items.size())
            return py::str(items[static_cast<std::size_t>(item)]);
        return py::int_(item);
    }
    case kDspParamPoint:
        return py::make_tuple(singleFloat(readAt<float>(bytes, 0)), singleFloat(readAt<float>(bytes, 1)));
    case kDspParamRect:
        return py::make_tuple(singleFloat(readAt<float>(bytes, 0)), singleFloat(readAt<float>(bytes, 1)),
                              singleFloat(readAt<float>(bytes, 2)), singleFloat(readAt<float>(bytes, 3)));
    default:
        return py::none();
    }
}

// Builds the one message fromPython uses for wrong kinds and wrong values alike; the text passed
// as shown is the repr of the whole Python value, even when a single tuple item was at fault.
std::string badValue(const DspParamDesc& param, const std::string& shown)
{
    return "bad value " + shown + " for " + host::displayName(param.pszNameId) + " (" +
           host::paramTypeName(param.nType) + "): expected " + host::describeParamValue(param);
}

// ---- numbers of any kind ----

// Python's bools and numpy's.
bool isBool(py::handle value)
{
    static const py::handle numpyBool = py::object(py::module_::import("numpy").attr("bool_")).release();
    return py::isinstance<py::bool_>(value) || py::isinstance(value, numpyBool);
}

// Complex numbers that are not real ones (Python's, numpy's, any registered
// with numbers.Complex): their __float__ would drop the imaginary part.
bool isComplex(py::handle value)
{
    static const py::handle numbers = py::module_::import("numbers").release();
    return py::isinstance(value, numbers.attr("Complex")) && !py::isinstance(value, numbers.attr("Real"));
}

// The whole number a value stands for by __index__ (ints of Python, numpy
// or an IntEnum; not bools); empty for anything else.
std::optional<py::int_> indexOf(py::handle value)
{
    if (isBool(value) || py::isinstance<py::str>(value))
        return std::nullopt;
    PyObject* number = PyNumber_Index(value.ptr());
    if (!number) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            throw py::error_already_set();
        PyErr_Clear();
        return std::nullopt;
    }
    return py::reinterpret_steal<py::int_>(number);
}

// A real number as a double by __float__ (ints of any size too, as an
// infinity past the double range); empty for bools, text, complex numbers
// and anything else.
std::optional<double> realOf(py::handle value)
{
    if (isBool(value) || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || isComplex(value))
        return std::nullopt;
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            return std::nullopt;
        }
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))
            throw py::error_already_set();
        PyErr_Clear();
        const int negative = PyObject_RichCompareBool(value.ptr(), py::int_(0).ptr(), Py_LT);
        if (negative < 0)
            throw py::error_already_set();
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    return number;
}

// A value as its repr; an int past Python's digit limit for text by its size.
std::string shownValue(py::handle value)
{
    try {
        return py::str(py::repr(value));
    } catch (const py::error_already_set&) {
        if (!py::isinstance<py::int_>(value))
            throw;
        return "a whole number of " + std::string(py::str(value.attr("bit_length")())) + " bits";
    }
}

// A number (Python's, numpy's or another library's; not a bool, text or a
// complex number) as the text the tool would be given: integers as they
// are, floats as the shortest text that reads back as the same double, so
// parsing gives the same float. A whole float for an integer type is that
// integer; an integer past any parameter's range reads as one just as far
// out. Empty for anything else.
std::string numberText(const DspParamDesc& param, py::handle value)
{
    if (const std::optional<py::int_> number = indexOf(value)) {
        if (py::int_(number->attr("bit_length")()).cast<long long>() > 128)
            return std::string(PyObject_RichCompareBool(number->ptr(), py::int_(0).ptr(), Py_LT) ? "-" : "") +
                   std::string(40, '9');
        return py::str(py::handle(*number));
    }
    const std::optional<double> d = realOf(value);
    if (!d)
        return {};
    if (param.nType != kDspParamFloat && param.nType != kDspParamPoint && param.nType != kDspParamRect &&
        std::isfinite(*d) && *d == std::floor(*d) && std::fabs(*d) < 9.0e15)
        return std::to_string(static_cast<long long>(*d));
    return py::str(py::repr(py::float_(*d)));
}

// A Python value as the parameter's catalogue form. Strings are read as
// the tool reads them; numbers, bools and tuples by type. Wrong kinds of
// value are TypeErrors, wrong values ValueErrors; both say what is expected.
host::ParamValue fromPython(const DspParamDesc& param, py::handle value)
{
    std::string text;
    const std::string shown = shownValue(value);
    std::size_t count = 0;
    switch (param.nType) {
    case kDspParamColor:
        count = 3;
        break;
    case kDspParamPoint:
        count = 2;
        break;
    case kDspParamRect:
        count = 4;
        break;
    default:
        break;
    }
    if (py::isinstance<py::str>(value)) {
        text = py::str(value);
    } else if (param.nType == kDspParamSwitch) {
        if (isBool(value)) {
            text = py::bool_(py::reinterpret_borrow<py::object>(value)) ? "on" : "off";
        } else {
            // Whole numbers 0 and 1 of any kind.
            const std::optional<py::int_> number = indexOf(value);
            int overflow = 0;
            const long long n = number ? PyLong_AsLongLongAndOverflow(number->ptr(), &overflow) : -1;
            if (overflow || (n != 0 && n != 1))
                throw py::type_error(badValue(param, shown));
            text = n ? "on" : "off";
        }
    } else if (count > 0) {
        if (!py::isinstance<py::tuple>(value) && !py::isinstance<py::list>(value))
            throw py::type_error(badValue(param, shown));
        const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
        if (items.size() != count)
            throw py::value_error(badValue(param, shown));
        for (std::size_t i = 0; i < count; ++i) {
            const std::string item = numberText(param, items[i]);
            if (item.empty())
                throw py::type_error(badValue(param, shown));
            text += (i ? "," : "") + item;
        }
    } else {
        // Numbers, and an enumeration's item index.
        text = numberText(param, value);
        if (text.empty() ||
            (param.nType == kDspParamEnum && text.find_first_not_of("-0123456789") != std::string::npos))
            throw py::type_error(badValue(param, shown));
    }
    // (the message shows the value as Python writes it: text may hold a NUL)
    host::ParamValue parsed;
    if (!host::parseParamValue(param, text, &parsed, nullptr))
        throw py::value_error(badValue(param, shown));
    return parsed;
}

// ---- the catalogue ----

py::dict paramInfo(const DspEffectDesc& effect, int index)
{
    const DspParamDesc& param = effect.pParams[index];
    py::dict info;
    info["index"] = index;
    info["key"] = param.pszKey ? py::object(py::str(param.pszKey)) : py::object(py::none());
    info["name"] = host::displayName(param.pszNameId);
    info["title"] = host::paramTitle(effect, index);
    info["description"] = host::paramDescription(effect, index);
    info["unit"] = host::paramUnit(effect, index);
    info["name_key"] = param.pszNameId ? py::object(py::str(param.pszNameId)) : py::object(py::none());
    info["description_key"] = param.pszDescId ? py::object(py::str(param.pszDescId)) : py::object(py::none());
    info["type"] = host::paramTypeName(param.nType);
    info["min"] = toPython(param, param.pMin);
    info["max"] = toPython(param, param.pMax);
    info["default"] = toPython(param, param.pDefault);
    info["range"] = host::formatParamRange(param);
    info["accepts"] = host::describeParamValue(param);
    info["items"] =
        param.nType == kDspParamEnum ? py::object(py::cast(host::enumItems(param.pszNameId))) : py::object(py::list());
    py::list itemTitles;
    const std::size_t items = param.nType == kDspParamEnum ? host::enumItems(param.pszNameId).size() : 0;
    for (std::size_t i = 0; i < items; ++i)
        itemTitles.append(host::itemTitle(effect, index, static_cast<int>(i)));
    info["item_titles"] = itemTitles;
    return info;
}

// The index is stored in the dictionary and also handed to nothing else; Effect::info passes -1
// when it cannot find the effect's position.
py::dict effectInfo(const DspEffectDesc& effect, int index)
{
    py::dict info;
    info["index"] = index;
    info["name"] = host::displayName(effect.pszNameId);
    info["identifier"] = effect.pszId;
    // Two or more inputs make a transition, the same test as Effect::isTransition, so this entry
    // tells which form of apply the effect takes.
    info["kind"] = effect.nInputCount >= 2 ? "transition" : "filter";
    info["inputs"] = effect.nInputCount;
    info["title"] = host::effectTitle(effect);
    info["description"] = host::effectDescription(effect);
    info["author"] = host::effectAuthor(effect);
    info["vendor"] = host::effectVendor(effect);
    info["name_key"] = effect.pszNameId;
    info["description_key"] = effect.pszDescId ? py::object(py::str(effect.pszDescId)) : py::object(py::none());
    info["subclass"] = effect.pszSubclass ? py::object(py::str(effect.pszSubclass)) : py::object(py::none());
    info["surfaces"] = host::surfaceNames(effect.nSurfaceMask);
    py::list params;
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k)
        params.append(paramInfo(effect, static_cast<int>(k)));
    info["params"] = params;
    return info;
}

// The dictionaries hold Python copies of the texts and numbers, so they do not depend on the
// module once this returns.
py::list catalogue(const std::optional<std::string>& path)
{
    const ModulePtr module = moduleFor(path);
    py::list effects;
    for (int e = 0; e < module->module->effectCount(); ++e)
        effects.append(effectInfo(module->module->effect(e), e));
    return effects;
}

// ---- frames ----

// The element types a frame may have: bytes, or floats of 0 to 1.
enum class Element { U8, F32, F64 };

// The user's channel orders. For each byte of the module's pixel (B, G, R,
// A for the argb format, the bytes as they are for ayuv) the user's channel
// it comes from; -1 is an alpha the picture lacks (255 going in, dropped
// coming out).
struct ChannelOrder {
    const char* name;
    int channels;
    int source[4];
};

constexpr ChannelOrder kOrders[] = {
    {"bgra", 4, {0, 1, 2, 3}},
    {"rgba", 4, {2, 1, 0, 3}},
    {"bgr", 3, {0, 1, 2, -1}},
    {"rgb", 3, {2, 1, 0, -1}},
};

const ChannelOrder& orderOf(py::handle value)
{
    const std::string message = "bad order " + shownValue(value) + ": expected bgra, rgba, bgr or rgb";
    if (!py::isinstance<py::str>(value))
        throw py::type_error(message);
    const std::string text = py::str(value);
    for (const ChannelOrder& order : kOrders)
        if (text == order.name)
            return order;
    throw py::value_error(message);
}

// A float of 0 to 1 as a byte: clipped to 0..1 (NaN reads as 0), times 255,
// rounded to the nearest whole number with halves up. Bytes read back as
// b / 255 in the array's precision, so bytes survive the round trip.
// (Held in the scaled form, which gives the same bytes and vectorizes: at
// most 0.5 means at most 0, or NaN; 255.5 or more means 1 or more.)
inline std::uint8_t floatToByte(double value)
{
    double x = value * 255.0 + 0.5;
    x = x > 0.5 ? x : 0.5;
    x = x < 255.5 ? x : 255.0;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(x));
}

struct ByteToFloat {
    float f32[256];
    double f64[256];
    ByteToFloat()
    {
        for (int b = 0; b < 256; ++b) {
            f64[b] = b / 255.0;
            f32[b] = static_cast<float>(f64[b]);
        }
    }
};
const ByteToFloat kByteToFloat;

// The pixels of a frame: H x W x 3 or 4 of uint8, float32 or float64, any
// strides. (It holds no Python object, so it is copied without the
// interpreter lock.)
struct FrameView {
    const std::uint8_t* data = nullptr;
    Element element = Element::U8;
    py::ssize_t itemSize = 1;
    py::ssize_t height = 0, width = 0, channels = 4;
    // Steps in bytes for row, pixel and channel, as numpy gives them. They may be negative, as in
    // a flipped view.
    py::ssize_t strides[3] = {0, 0, 0};

    // Its pixels lie side by side, channel after channel (rows may have gaps).
    bool packedRows() const { return strides[2] == itemSize && strides[1] == channels * itemSize; }
    bool packed() const { return packedRows() && strides[0] == width * channels * itemSize; }
    // The module reads and writes it as it is.
    bool moduleBytes(const ChannelOrder& order) const
    {
        return element == Element::U8 && order.source[0] == 0 && order.source[2] == 2 && channels == 4 && packed();
    }
    std::size_t pixels() const { return static_cast<std::size_t>(height * width); }
    // The address range the frame's elements lie in.
    std::pair<std::uintptr_t, std::uintptr_t> extent() const
    {
        std::intptr_t low = 0, high = 0;
        const py::ssize_t shape[3] = {height, width, channels};
        for (int d = 0; d < 3; ++d) {
            const std::intptr_t span = static_cast<std::intptr_t>(strides[d]) * (shape[d] - 1);
            (span < 0 ? low : high) += span;
        }
        const auto base = reinterpret_cast<std::uintptr_t>(data);
        return {base + low, base + high + static_cast<std::uintptr_t>(itemSize)};
    }
    bool overlaps(const FrameView& other) const
    {
        const auto a = extent(), b = other.extent();
        return a.first < b.second && b.first < a.second;
    }
};

// A frame argument and the array it keeps alive.
struct Frame : FrameView {
    py::array array;
};

std::string shapeText(const py::array& array) { return py::str(py::getattr(array, "shape")); }

Frame frameOf(py::handle object, const char* what, const ChannelOrder& order)
{
    if (!py::isinstance<py::array>(object))
        throw py::type_error(std::string(what) + " must be a numpy array (height, width, " +
                             std::to_string(order.channels) + ") of uint8, float32 or float64, not " +
                             std::string(py::str(object.get_type().attr("__name__"))));
    Frame frame;
    frame.array = py::reinterpret_borrow<py::array>(object);
    const py::dtype dtype = frame.array.dtype();
    if (dtype.kind() == 'u' && dtype.itemsize() == 1)
        frame.element = Element::U8;
    else if (dtype.kind() == 'f' && dtype.itemsize() == 4)
        frame.element = Element::F32;
    else if (dtype.kind() == 'f' && dtype.itemsize() == 8)
        frame.element = Element::F64;
    else
        throw py::type_error(std::string(what) +
                             " must be an array of uint8, or of float32 or float64 from 0 to "
                             "1, not " +
                             std::string(py::str(py::handle(dtype))));
    // (floats are read as this machine stores them)
    if (!dtype.attr("isnative").cast<bool>())
        throw py::type_error(std::string(what) + " holds " + std::string(py::str(py::handle(dtype))) +
                             ", floats of the other byte order: convert it with .astype(" +
                             (frame.element == Element::F32 ? "numpy.float32" : "numpy.float64") + ")");
    frame.itemSize = dtype.itemsize();
    const bool grey = frame.array.ndim() == 2;
    if (!grey && (frame.array.ndim() != 3 || (frame.array.shape(2) != 3 && frame.array.shape(2) != 4)))
        throw py::value_error(std::string(what) + " must have the shape (height, width, " +
                              std::to_string(order.channels) + ") or (height, width), not " + shapeText(frame.array));
    frame.channels = grey ? 1 : frame.array.shape(2);
    if (!grey && frame.channels != order.channels) {
        const char* suggestion = frame.channels == 3 ? "'rgb' or 'bgr'" : "'rgba' or 'bgra'";
        throw py::value_error(std::string(what) + " has " + std::to_string(frame.channels) + " channels but order '" +
                              order.name + "' has " + std::to_string(order.channels) + ": set order=" + suggestion);
    }
    frame.height = frame.array.shape(0);
    frame.width = frame.array.shape(1);
    if (frame.height < 1 || frame.width < 1 || frame.height > host::kMaxFrameSide || frame.width > host::kMaxFrameSide)
        throw py::value_error(std::string(what) + " is " + std::to_string(frame.width) + "x" +
                              std::to_string(frame.height) + "; each side must be 1 to " +
                              std::to_string(host::kMaxFrameSide) + " pixels");
    for (int d = 0; d < (grey ? 2 : 3); ++d)
        frame.strides[d] = frame.array.strides(d);
    if (grey)
        frame.strides[2] = frame.itemSize;
    frame.data = static_cast<const std::uint8_t*>(frame.array.data());
    return frame;
}

// The shape of the frame's array: H x W, or H x W x channels.
std::vector<py::ssize_t> shapeOf(const FrameView& frame)
{
    if (frame.channels == 1)
        return {frame.height, frame.width};
    return {frame.height, frame.width, frame.channels};
}

// ---- conversion between the user's frames and the module's bytes ----

template <class T>
std::uint8_t loadByte(const std::uint8_t* at)
{
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return *at;
    } else {
        T value;
        std::memcpy(&value, at, sizeof value);
        return floatToByte(static_cast<double>(value));
    }
}

template <class T>
void storeByte(std::uint8_t byte, std::uint8_t* at)
{
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        *at = byte;
    } else {
        const T value = std::is_same_v<T, float> ? kByteToFloat.f32[byte] : kByteToFloat.f64[byte];
        std::memcpy(at, &value, sizeof value);
    }
}

// The 4-byte swap of R and B, alpha and green in place.
inline std::uint32_t swapRedBlue(std::uint32_t pixel)
{
    return (pixel & 0xFF00FF00u) | ((pixel & 0xFFu) << 16) | ((pixel >> 16) & 0xFFu);
}

// The row conversions' loops are written once, as bodies inlined into two
// copies the compiler vectorizes: a default one and, on x86-64, one for
// AVX2, which runs where the processor's level as the module reads and caps
// it (DSPFX_CPU, DSPFX_PORTABLE) is AVX2 or more. Every step is exact in
// integers or a table look-up, so both copies give the same bytes.
#define DSPFX_CONVERSION_BODY __attribute__((always_inline)) inline

DSPFX_CONVERSION_BODY void swapRedBlueRowBody(const std::uint8_t* __restrict from, std::uint8_t* __restrict to,
                                              py::ssize_t width)
{
    for (py::ssize_t x = 0; x < width; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, from + x * 4, 4);
        pixel = swapRedBlue(pixel);
        std::memcpy(to + x * 4, &pixel, 4);
    }
}

DSPFX_CONVERSION_BODY void swapRedBlueInPlaceBody(std::uint8_t* row, py::ssize_t width)
{
    for (py::ssize_t x = 0; x < width; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, row + x * 4, 4);
        pixel = swapRedBlue(pixel);
        std::memcpy(row + x * 4, &pixel, 4);
    }
}

// Three bytes a pixel (blue at B, red at R) to the module's four, opaque, and back.
template <int B, int R>
DSPFX_CONVERSION_BODY void threeToFourBody(const std::uint8_t* __restrict from, std::uint8_t* __restrict to,
                                           py::ssize_t width)
{
    for (py::ssize_t x = 0; x < width; ++x) {
        to[x * 4 + 0] = from[x * 3 + B];
        to[x * 4 + 1] = from[x * 3 + 1];
        to[x * 4 + 2] = from[x * 3 + R];
        to[x * 4 + 3] = 255;
    }
}

template <int B, int R>
DSPFX_CONVERSION_BODY void fourToThreeBody(const std::uint8_t* __restrict from, std::uint8_t* __restrict to,
                                           py::ssize_t width)
{
    for (py::ssize_t x = 0; x < width; ++x) {
        to[x * 3 + B] = from[x * 4 + 0];
        to[x * 3 + 1] = from[x * 4 + 1];
        to[x * 3 + R] = from[x * 4 + 2];
    }
}

// Packed floats to bytes, and bytes back.
template <class T>
DSPFX_CONVERSION_BODY void floatsToBytesBody(const std::uint8_t* __restrict from, std::uint8_t* __restrict to,
                                             py::ssize_t count)
{
    for (py::ssize_t i = 0; i < count; ++i) {
        T value;
        std::memcpy(&value, from + i * static_cast<py::ssize_t>(sizeof(T)), sizeof(T));
        to[i] = floatToByte(static_cast<double>(value));
    }
}

template <class T>
DSPFX_CONVERSION_BODY void bytesToFloatsBody(const std::uint8_t* __restrict from, std::uint8_t* __restrict to,
                                             py::ssize_t count)
{
    const T* table = std::is_same_v<T, float> ? reinterpret_cast<const T*>(kByteToFloat.f32)
                                              : reinterpret_cast<const T*>(kByteToFloat.f64);
    for (py::ssize_t i = 0; i < count; ++i)
        std::memcpy(to + i * static_cast<py::ssize_t>(sizeof(T)), &table[from[i]], sizeof(T));
}

using RowCopyFn = void (*)(const std::uint8_t* __restrict from, std::uint8_t* __restrict to, py::ssize_t n);

// The row conversions of one copy: the swap of R and B into another row and
// in place, three bytes to four and back (BGR and RGB), floats (32 and 64
// bits) to bytes and back.
struct ConversionForms {
    RowCopyFn swapRedBlueRow;
    void (*swapRedBlueInPlace)(std::uint8_t* row, py::ssize_t width);
    RowCopyFn threeToFour[2]; // [0]: BGR, [1]: RGB
    RowCopyFn fourToThree[2];
    RowCopyFn floatsToBytes[2]; // [0]: float, [1]: double
    RowCopyFn bytesToFloats[2];
};

// One copy of the conversions, compiled with the given attributes.
#define DSPFX_CONVERSION_COPY(space, attributes)                                                                       \
    namespace space {                                                                                                  \
    attributes void swapRow(const std::uint8_t* __restrict f, std::uint8_t* __restrict t, py::ssize_t n)               \
    {                                                                                                                  \
        swapRedBlueRowBody(f, t, n);                                                                                   \
    }                                                                                                                  \
    attributes void swapInPlace(std::uint8_t* row, py::ssize_t n) { swapRedBlueInPlaceBody(row, n); }                  \
    template <int B, int R>                                                                                            \
    attributes void threeToFour(const std::uint8_t* __restrict f, std::uint8_t* __restrict t, py::ssize_t n)           \
    {                                                                                                                  \
        threeToFourBody<B, R>(f, t, n);                                                                                \
    }                                                                                                                  \
    template <int B, int R>                                                                                            \
    attributes void fourToThree(const std::uint8_t* __restrict f, std::uint8_t* __restrict t, py::ssize_t n)           \
    {                                                                                                                  \
        fourToThreeBody<B, R>(f, t, n);                                                                                \
    }                                                                                                                  \
    template <class T>                                                                                                 \
    attributes void floatsToBytes(const std::uint8_t* __restrict f, std::uint8_t* __restrict t, py::ssize_t n)         \
    {                                                                                                                  \
        floatsToBytesBody<T>(f, t, n);                                                                                 \
    }                                                                                                                  \
    template <class T>                                                                                                 \
    attributes void bytesToFloats(const std::uint8_t* __restrict f, std::uint8_t* __restrict t, py::ssize_t n)         \
    {                                                                                                                  \
        bytesToFloatsBody<T>(f, t, n);                                                                                 \
    }                                                                                                                  \
    constexpr ConversionForms kForms = {swapRow,                                                                       \
                                        swapInPlace,                                                                   \
                                        {threeToFour<0, 2>, threeToFour<2, 0>},                                        \
                                        {fourToThree<0, 2>, fourToThree<2, 0>},                                        \
                                        {floatsToBytes<float>, floatsToBytes<double>},                                 \
                                        {bytesToFloats<float>, bytesToFloats<double>}};                                \
    }

DSPFX_CONVERSION_COPY(defaultCopy, )
#if defined(__x86_64__)
DSPFX_CONVERSION_COPY(avx2Copy, __attribute__((target("avx2"))))
#endif

// The copy of the level in use, read once.
const ConversionForms& conversionForms()
{
#if defined(__x86_64__)
    static const ConversionForms& forms =
        ::platform::CappedCpuLevel(nullptr) >= ::platform::CpuLevel::Avx2 ? avx2Copy::kForms : defaultCopy::kForms;
    return forms;
#else
    return defaultCopy::kForms;
#endif
}

// One row of a float frame's pixels as a row of bytes in the same order.
FrameView byteRowOf(const FrameView& frame, std::vector<std::uint8_t>* bytes)
{
    bytes->resize(static_cast<std::size_t>(frame.width * frame.channels));
    FrameView row = frame;
    row.element = Element::U8;
    row.itemSize = 1;
    row.data = bytes->data();
    row.height = 1;
    row.strides[0] = frame.width * frame.channels;
    row.strides[1] = frame.channels;
    row.strides[2] = 1;
    return row;
}

// A grey picture's level as B = G = R, opaque; and a pixel's grey level,
// (77 R + 150 G + 29 B + 128) / 256 rounded down: the weights sum to 256,
// so a grey pixel keeps its level.
inline void greyToPixel(std::uint8_t level, std::uint8_t* pixel)
{
    pixel[0] = pixel[1] = pixel[2] = level;
    pixel[3] = 255;
}

inline std::uint8_t greyOf(const std::uint8_t* pixel)
{
    return static_cast<std::uint8_t>((77 * pixel[2] + 150 * pixel[1] + 29 * pixel[0] + 128) >> 8);
}

template <class T>
void rowsToModule(const FrameView& frame, const ChannelOrder& order, std::uint8_t* packed, py::ssize_t first,
                  py::ssize_t end)
{
    const bool identity = order.source[0] == 0;
    const ConversionForms& forms = conversionForms();
    std::vector<std::uint8_t> bytes;
    for (py::ssize_t y = first; y < end; ++y) {
        const std::uint8_t* row = frame.data + y * frame.strides[0];
        std::uint8_t* to = packed + y * frame.width * 4;
        if (frame.channels == 1) {
            for (py::ssize_t x = 0; x < frame.width; ++x)
                greyToPixel(loadByte<T>(row + x * frame.strides[1]), to + x * 4);
            continue;
        }
        if (!std::is_same_v<T, std::uint8_t> && frame.packedRows()) {
            // A row of floats becomes a row of bytes in the user's order,
            // then goes the way of a byte row.
            const FrameView byteRow = byteRowOf(frame, &bytes);
            forms.floatsToBytes[std::is_same_v<T, double>](row, bytes.data(), frame.width * frame.channels);
            rowsToModule<std::uint8_t>(byteRow, order, to, 0, 1);
            continue;
        }
        if (std::is_same_v<T, std::uint8_t> && frame.packedRows()) {
            if (frame.channels == 4 && identity) {
                std::memcpy(to, row, static_cast<std::size_t>(frame.width) * 4);
            } else if (frame.channels == 4) {
                forms.swapRedBlueRow(row, to, frame.width);
            } else if (order.source[0] == 0) {
                forms.threeToFour[0](row, to, frame.width);
            } else {
                forms.threeToFour[1](row, to, frame.width);
            }
            continue;
        }
        for (py::ssize_t x = 0; x < frame.width; ++x) {
            const std::uint8_t* pixel = row + x * frame.strides[1];
            for (int c = 0; c < 4; ++c) {
                const int s = order.source[c];
                to[x * 4 + c] = s < 0 ? 255 : loadByte<T>(pixel + s * frame.strides[2]);
            }
        }
    }
}

template <class T>
void rowsFromModule(const std::uint8_t* packed, const FrameView& frame, const ChannelOrder& order, py::ssize_t first,
                    py::ssize_t end)
{
    auto* base = const_cast<std::uint8_t*>(frame.data);
    const bool identity = order.source[0] == 0;
    const ConversionForms& forms = conversionForms();
    std::vector<std::uint8_t> bytes;
    for (py::ssize_t y = first; y < end; ++y) {
        std::uint8_t* row = base + y * frame.strides[0];
        const std::uint8_t* from = packed + y * frame.width * 4;
        if (frame.channels == 1) {
            for (py::ssize_t x = 0; x < frame.width; ++x)
                storeByte<T>(greyOf(from + x * 4), row + x * frame.strides[1]);
            continue;
        }
        if (!std::is_same_v<T, std::uint8_t> && frame.packedRows()) {
            // A row of bytes in the user's order first, then their floats.
            const FrameView byteRow = byteRowOf(frame, &bytes);
            rowsFromModule<std::uint8_t>(from, byteRow, order, 0, 1);
            forms.bytesToFloats[std::is_same_v<T, double>](bytes.data(), row, frame.width * frame.channels);
            continue;
        }
        if (std::is_same_v<T, std::uint8_t> && frame.packedRows() && frame.channels == 4) {
            // (from is the frame itself when the module rendered into it)
            if (from == row && !identity)
                forms.swapRedBlueInPlace(row, frame.width);
            else if (from != row && identity)
                std::memcpy(row, from, static_cast<std::size_t>(frame.width) * 4);
            else if (from != row)
                forms.swapRedBlueRow(from, row, frame.width);
            continue;
        }
        if (std::is_same_v<T, std::uint8_t> && frame.packedRows()) {
            if (order.source[0] == 0)
                forms.fourToThree[0](from, row, frame.width);
            else
                forms.fourToThree[1](from, row, frame.width);
            continue;
        }
        for (py::ssize_t x = 0; x < frame.width; ++x) {
            std::uint8_t* pixel = row + x * frame.strides[1];
            for (int c = 0; c < 4; ++c) {
                const int s = order.source[c];
                if (s >= 0)
                    storeByte<T>(from[x * 4 + c], pixel + s * frame.strides[2]);
            }
        }
    }
}

// The frame as packed module bytes. (Splitting the conversions over threads
// made them slower, not faster: they are bound by memory.)
void toModule(const FrameView& frame, const ChannelOrder& order, std::uint8_t* packed)
{
    switch (frame.element) {
    case Element::U8:
        return rowsToModule<std::uint8_t>(frame, order, packed, 0, frame.height);
    case Element::F32:
        return rowsToModule<float>(frame, order, packed, 0, frame.height);
    case Element::F64:
        return rowsToModule<double>(frame, order, packed, 0, frame.height);
    }
}

// Packed module bytes into the frame.
void fromModule(const std::uint8_t* packed, const FrameView& frame, const ChannelOrder& order)
{
    switch (frame.element) {
    case Element::U8:
        return rowsFromModule<std::uint8_t>(packed, frame, order, 0, frame.height);
    case Element::F32:
        return rowsFromModule<float>(packed, frame, order, 0, frame.height);
    case Element::F64:
        return rowsFromModule<double>(packed, frame, order, 0, frame.height);
    }
}

// ---- the effect object ----

// The module formats by name, and by the bytes they put in memory.
std::uint32_t formatOf(py::handle value)
{
    const std::string message =
        "bad format " + shownValue(value) + ": expected argb (also named bgra) or ayuv (also named vuya)";
    if (!py::isinstance<py::str>(value))
        throw py::type_error(message);
    const std::string text = py::str(value);
    if (text == "argb" || text == "bgra")
        return kDspFormatARGB;
    if (text == "ayuv" || text == "vuya")
        return kDspFormatAYUV;
    throw py::value_error(message);
}

// A whole number (Python's or numpy's, not a bool) from min to max; a
// TypeError or ValueError naming the range otherwise, for any size of int.
long long wholeNumber(py::handle value, const std::string& what, long long min, long long max)
{
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    const std::optional<py::int_> number = indexOf(value);
    if (!number)
        throw py::type_error(what + " must be a whole number " + range + ", not " + shownValue(value));
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(number->ptr(), &overflow);
    if (overflow != 0 || result < min || result > max)
        throw py::value_error(what + " must be " + range + ", not " + shownValue(*number));
    return result;
}

// A reported count of 0 becomes 1 and 128 becomes 64, so the default lies within what setThreads
// accepts.
int defaultThreads() { return static_cast<int>(std::clamp<std::uint32_t>(platform::processorCount(), 1, 64)); }

class Effect {
public:
    Effect(const std::string& name, const std::optional<std::string>& modulePath)
        : m_module(moduleFor(modulePath)),
          m_effect(&findEffectOrFail(*m_module->module, name)),
          m_renderer(*m_module->module, *m_effect)
    {
        m_settings.threads = defaultThreads();
        m_settings.level = host::bestProcessingLevel();
        if (m_renderer.instance().initResult() != kDspOk)
            throw RenderFailure(name + ": InitParams " + host::describeResult(m_renderer.instance().initResult()));
    }

    std::string name() const { return host::displayName(m_effect->pszNameId); }
    std::string identifier() const { return m_effect->pszId; }
    bool isTransition() const { return m_effect->nInputCount >= 2; }
    py::dict info() const
    {
        const host::Module& module = *m_module->module;
        // The effect knows its description by address and not by position, so the index is
        // recovered by comparing addresses.
        for (int e = 0; e < module.effectCount(); ++e)
            if (&module.effect(e) == m_effect)
                return effectInfo(*m_effect, e);
        return effectInfo(*m_effect, -1);
    }
    std::string modulePath() const { return m_module->path; }

    // Sets parameters by display name or key, in any case. Values outside
    // the catalogue range are passed on; the warnings about them are
    // returned for the package to give at its caller's line.
    std::vector<std::string> setParams(const py::dict& values)
    {
        std::vector<std::string> warnings;
        std::vector<std::pair<int, host::ParamValue>> parsed;
        for (const auto& item : values) {
            const std::string name = py::str(item.first);
            const int index = findParamOrFail(*m_effect, name);
            const DspParamDesc& param = m_effect->pParams[index];
            host::ParamValue value = fromPython(param, item.second);
            if (!host::paramValueInRange(param, value))
                warnings.push_back(host::displayName(param.pszNameId) + " = " +
                                   host::formatParamValue(param, value.bytes.data()) + " is outside its range (" +
                                   host::formatParamRange(param) + "); passed on as given");
            parsed.emplace_back(index, std::move(value));
        }
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [index, value] : parsed) {
            std::string error;
            if (!m_renderer.instance().setParam(index, value, &error))
                throw std::invalid_argument(error);
        }
        return warnings;
    }

    py::object param(const std::string& name)
    {
        const int index = findParamOrFail(*m_effect, name);
        // The bytes are copied out under the mutex, and the Python object is built afterwards,
        // once the interpreter lock is held again.
        std::vector<std::uint8_t> bytes;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            host::Instance& instance = m_renderer.instance();
            // The parameter's place in the instance's block; nSize bytes belong to it.
            const auto* start = instance.paramBlock().data() + instance.paramOffset(index);
            bytes.assign(start, start + m_effect->pParams[index].nSize);
        }
        return toPython(m_effect->pParams[index], bytes.data());
    }

    py::dict params()
    {
        py::dict values;
        for (std::uint32_t k = 0; k < m_effect->nParamCount; ++k) {
            const std::string name = host::displayName(m_effect->pParams[k].pszNameId);
            // Looks each value up by its key where there is one and by display name otherwise,
            // while the result is filed under the display name. The mutex is taken anew for each
            // parameter, so a change from another thread can fall between two entries.
            values[py::str(name)] = param(m_effect->pParams[k].pszKey ? m_effect->pParams[k].pszKey : name);
        }
        return values;
    }

    // ---- settings ----
    int threads() const { return m_settings.threads; }
    void setThreads(py::handle value)
    {
        const int count = static_cast<int>(wholeNumber(value, "threads", 1, kMaxThreads));
        withLock([&] { m_settings.threads = count; });
    }
    int level() const { return m_settings.level; }
    void setLevel(py::handle value)
    {
        const int level = static_cast<int>(wholeNumber(value, "level", 0, kMaxLevel));
        withLock([&] { m_settings.level = level; });
    }
    std::string format() const { return m_settings.format == kDspFormatAYUV ? "ayuv" : "argb"; }
    void setFormat(py::handle value)
    {
        const std::uint32_t format = formatOf(value);
        withLock([&] { m_settings.format = format; });
    }
    int field() const { return static_cast<int>(m_settings.field); }
    void setField(py::handle value)
    {
        if (!indexOf(value))
            throw py::type_error("field must be 0 (whole frames), 1 (first field) or 2 (second field), not " +
                                 shownValue(value));
        const long long field = wholeNumber(value, "field", 0, 2);
        withLock([&] { m_settings.field = static_cast<std::uint32_t>(field); });
    }
    py::tuple aspect() const { return py::make_tuple(m_settings.aspectWidth, m_settings.aspectHeight); }
    void setAspect(py::handle value)
    {
        long long w = -1, h = -1;
        const std::string shown = shownValue(value);
        const std::string expected = ": expected (W, H) or 'W:H', both whole numbers 1 to " +
                                     std::to_string(kMaxAspect) + " (for example (16, 9)), or (0, 0) for square pixels";
        // A whole number (of any kind) as it is, or -1 when it is out of any range.
        const auto whole = [](py::handle item) {
            int overflow = 0;
            const long long number = PyLong_AsLongLongAndOverflow(indexOf(item)->ptr(), &overflow);
            return overflow ? -1 : number;
        };
        const auto isWhole = [](py::handle item) { return indexOf(item).has_value(); };
        if (py::isinstance<py::str>(value)) {
            const std::string text = py::str(value);
            const std::size_t colon = text.find(':');
            try {
                std::size_t used = 0;
                if (colon != std::string::npos && colon > 0 && colon + 1 < text.size() &&
                    text.find_first_not_of("0123456789:") == std::string::npos) {
                    w = std::stoll(text.substr(0, colon), &used);
                    h = std::stoll(text.substr(colon + 1), &used);
                }
            } catch (const std::exception&) {
                w = h = -1;
            }
        } else if (py::isinstance<py::tuple>(value) && py::len(value) == 2 && isWhole(value[py::int_(0)]) &&
                   isWhole(value[py::int_(1)])) {
            w = whole(value[py::int_(0)]);
            h = whole(value[py::int_(1)]);
        } else if (value.is_none()) {
            w = h = 0;
        } else {
            throw py::type_error("bad aspect " + shown + expected);
        }
        if (w < 0 || h < 0 || w > kMaxAspect || h > kMaxAspect || (w == 0) != (h == 0))
            throw py::value_error("bad aspect " + shown + expected);
        withLock([&] {
            m_settings.aspectWidth = static_cast<std::int32_t>(w);
            m_settings.aspectHeight = static_cast<std::int32_t>(h);
        });
    }
    bool moduleAlpha() const { return m_settings.moduleAlpha; }
    void setModuleAlpha(py::handle value)
    {
        if (!isBool(value))
            throw py::type_error("module_alpha must be True or False, not " + shownValue(value));
        const bool keep = py::bool_(py::reinterpret_borrow<py::object>(value));
        withLock([&] { m_settings.moduleAlpha = keep; });
    }
    std::uint32_t seed() const { return m_settings.seed; }
    void setSeed(py::handle value)
    {
        const long long seed = wholeNumber(value, "seed", 0, 0xFFFFFFFFll);
        withLock([&] { m_settings.seed = static_cast<std::uint32_t>(seed); });
    }
    std::uint64_t nextIndex() const { return m_next; }
    void setNextIndex(py::handle value)
    {
        m_next = static_cast<std::uint64_t>(wholeNumber(value, "next_index", 0, kMaxIndex));
    }
    std::string order() const { return m_order->name; }
    void setOrder(py::handle value)
    {
        const ChannelOrder* order = &orderOf(value);
        withLock([&] { m_order = order; });
    }

    // apply(a[, b, progress], out=None, index=None)
    py::object apply(py::handle a, py::handle b, py::handle progress, py::handle out, py::handle index)
    {
        const bool transition = isTransition();
        if (!transition && (!b.is_none() || !progress.is_none()))
            throw py::type_error(name() + " is a filter; it takes one frame: apply(frame)");
        if (transition && (b.is_none() || progress.is_none()))
            throw py::type_error(name() + " is a transition; it takes two frames and the progress: apply(a, b, "
                                          "progress)");
        const ChannelOrder& order = *m_order;
        if (m_settings.format == kDspFormatAYUV && order.source[0] != 0)
            throw py::value_error(std::string("order '") + order.name +
                                  "' names RGB channels, but the format is ayuv (V, U, Y, A bytes): use order='bgra' "
                                  "for ayuv frames");
        const Frame frameA = frameOf(a, transition ? "a" : "frame", order);
        if (m_settings.format == kDspFormatAYUV && frameA.channels == 1)
            throw py::value_error("a grey frame has no V, U, Y, A bytes for the ayuv format: use format='argb'");
        Frame frameB;
        float progressValue = 0.0f;
        if (transition) {
            frameB = frameOf(b, "b", order);
            if (frameB.width != frameA.width || frameB.height != frameA.height)
                throw py::value_error("a is " + std::to_string(frameA.width) + "x" + std::to_string(frameA.height) +
                                      " but b is " + std::to_string(frameB.width) + "x" +
                                      std::to_string(frameB.height) + "; both frames need the same size");
            if (frameB.channels != frameA.channels)
                throw py::value_error("a has the shape " + shapeText(frameA.array) + " but b " +
                                      shapeText(frameB.array) + "; both frames need the same channels");
            const std::string shown = shownValue(progress);
            const std::optional<double> p = realOf(progress);
            if (!p)
                throw py::type_error("progress must be a number 0 to 1, not " + shown);
            if (!(*p >= 0.0 && *p <= 1.0))
                throw py::value_error("progress must be a number 0 to 1, not " + shown);
            progressValue = static_cast<float>(*p);
        }
        std::optional<std::uint64_t> frameIndex;
        if (!index.is_none())
            frameIndex = static_cast<std::uint64_t>(wholeNumber(index, "index", 0, kMaxIndex));

        py::object result;
        Frame target;
        if (out.is_none()) {
            result = py::array(frameA.array.dtype(), shapeOf(frameA));
            target = frameOf(result, "out", order);
        } else {
            target = frameOf(out, "out", order);
            if (target.width != frameA.width || target.height != frameA.height || target.channels != frameA.channels)
                throw py::value_error("out has the shape " + shapeText(target.array) + " but the frame " +
                                      shapeText(frameA.array));
            if (!target.array.writeable())
                throw py::value_error("out is read-only");
            result = py::reinterpret_borrow<py::object>(out);
        }

        std::string error;
        bool ok;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            // The module reads and writes packed frames of its own bytes:
            // other inputs are converted first. The output is rendered in
            // place where it is packed and does not overlap an input (and
            // then reordered in place if its order is not the module's),
            // else aside and converted into it.
            const std::uint8_t* inA = frameA.data;
            const std::uint8_t* inB = transition ? frameB.data : nullptr;
            if (!frameA.moduleBytes(order)) {
                m_packedA.resize(frameA.pixels() * 4);
                toModule(frameA, order, m_packedA.data());
                inA = m_packedA.data();
            }
            if (transition && !frameB.moduleBytes(order)) {
                m_packedB.resize(frameB.pixels() * 4);
                toModule(frameB, order, m_packedB.data());
                inB = m_packedB.data();
            }
            const bool inPlace = target.element == Element::U8 && target.channels == 4 && target.packed() &&
                                 !target.overlaps(frameA) && !(transition && target.overlaps(frameB));
            std::uint8_t* output = const_cast<std::uint8_t*>(target.data);
            if (!inPlace) {
                m_packedOut.resize(target.pixels() * 4);
                output = m_packedOut.data();
            }
            const std::uint64_t frame = frameIndex ? *frameIndex : m_next.load();
            ok = m_renderer.configure(static_cast<int>(frameA.width), static_cast<int>(frameA.height), m_settings,
                                      &error);
            if (ok) {
                m_renderer.setProgress(progressValue);
                ok = m_renderer.render(inA, inB, output, frame, &error);
            }
            if (ok) {
                m_next = frame + 1;
                if (!target.moduleBytes(order) || !inPlace)
                    fromModule(output, target, order);
            }
        }
        if (!ok)
            throw RenderFailure(error);
        return result;
    }

private:
    // Settings change between frames, never during one: the render holds
    // the mutex, the getters the interpreter lock, and a change holds both
    // (taken in that order, so that no thread waits for the mutex while
    // holding the interpreter lock).
    template <class Change>
    void withLock(Change&& change)
    {
        // While this waits for a running render, other Python threads go on. The guards unwind in
        // reverse: the interpreter lock is given up, then the mutex, and then the interpreter lock
        // is taken back for the caller.
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        py::gil_scoped_acquire acquire;
        change();
    }

    ModulePtr m_module;
    const DspEffectDesc* m_effect;
    host::FrameRenderer m_renderer;
    host::FrameSettings m_settings;
    std::atomic<std::uint64_t> m_next{0};
    const ChannelOrder* m_order = &kOrders[0];
    // Allows one render at a time per Effect and also covers the parameters and the buffers below.
    // Separate Effects do not wait for each other here.
    std::mutex m_mutex;
    // Scratch space for inputs that are not packed and for outputs that cannot be written
    // directly. Each grows at first need and stays unused otherwise.
    std::vector<std::uint8_t> m_packedA, m_packedB, m_packedOut;
};

// ---- video files ----

// A frame array made for the reader: H x W x channels of the element type,
// C-contiguous, and its view.
struct NewFrame {
    py::array array;
    FrameView view;
};

NewFrame newFrame(py::ssize_t height, py::ssize_t width, const ChannelOrder& order, const std::string& dtype)
{
    NewFrame frame;
    FrameView& view = frame.view;
    if (dtype == "uint8")
        frame.array = py::array_t<std::uint8_t>({height, width, static_cast<py::ssize_t>(order.channels)});
    else if (dtype == "float32")
        frame.array = py::array_t<float>({height, width, static_cast<py::ssize_t>(order.channels)});
    else if (dtype == "float64")
        frame.array = py::array_t<double>({height, width, static_cast<py::ssize_t>(order.channels)});
    else
        throw py::type_error("frames are read as uint8, float32 or float64, not " + dtype);
    view.element = dtype == "uint8" ? Element::U8 : dtype == "float32" ? Element::F32 : Element::F64;
    view.itemSize = frame.array.itemsize();
    view.height = height;
    view.width = width;
    view.channels = order.channels;
    for (int d = 0; d < 3; ++d)
        view.strides[d] = frame.array.strides(d);
    view.data = static_cast<const std::uint8_t*>(frame.array.data());
    return frame;
}

py::dict tagsOf(const AVDictionary* tags)
{
    py::dict result;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX)))
        result[py::str(entry->key)] = py::str(entry->value);
    return result;
}

// A video file's frames through the media library's reader: the tool's
// decoder and colour conversion, frames turned upright as the tool turns
// them, decoded a few frames ahead on a thread of its own. The audio
// packets met while decoding frame i wait here, tagged with i, for a
// writer made like this reader to hand on after its frame i.
class VideoSource {
public:
    VideoSource(const std::string& path, int threads, bool upright)
    {
        for (Slot& slot : m_slots)
            m_free.push_back(&slot);
        py::gil_scoped_release release;
        m_reader = std::make_unique<media::VideoReader>(path, kDspFormatARGB, 0, 0, threads, upright);
    }

    media::VideoReader& reader() { return *m_reader; }
    int width() const { return m_reader->width(); }
    int height() const { return m_reader->height(); }
    py::tuple rate() const
    {
        const AVRational rate = av_guess_frame_rate(m_reader->container(), m_reader->videoStream(), nullptr);
        return py::make_tuple(rate.num, rate.den);
    }
    py::tuple timeBase() const
    {
        const AVRational base = m_reader->videoStream()->time_base;
        return py::make_tuple(base.num, base.den);
    }
    int frameCount() const { return m_reader->frameCount(); }
    std::int64_t frameDuration() const { return m_reader->frameDuration(); }
    double duration() const
    {
        const AVFormatContext* container = m_reader->container();
        return container->duration > 0 ? container->duration / static_cast<double>(AV_TIME_BASE) : 0.0;
    }
    py::dict metadata() const { return tagsOf(m_reader->container()->metadata); }
    py::dict streamMetadata() const { return tagsOf(m_reader->videoStream()->metadata); }
    std::string codec() const { return avcodec_get_name(m_reader->videoStream()->codecpar->codec_id); }
    py::object audio() const
    {
        const AVStream* stream = m_reader->audioStream();
        if (!stream)
            return py::none();
        py::dict info;
        info["codec"] = avcodec_get_name(stream->codecpar->codec_id);
        info["sample_rate"] = stream->codecpar->sample_rate;
        info["channels"] = stream->codecpar->ch_layout.nb_channels;
        info["metadata"] = tagsOf(stream->metadata);
        return std::move(info);
    }
    bool ended()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended && m_ready.empty();
    }

    // The next frame as (array, index, pts, duration) in the order and
    // dtype asked for; None at the end. A thread of the reader's decodes
    // and converts a few frames ahead (as the tool's pipeline does), and
    // this call waits for the next of them with the interpreter lock
    // released; a failure is raised after the frames before it.
    py::object next(const std::string& orderName, const std::string& dtype)
    {
        const ChannelOrder& order = orderOf(py::str(orderName));
        NewFrame frame = newFrame(height(), width(), order, dtype);
        const FrameView view = frame.view;
        media::FrameTime time;
        std::int64_t index = -1;
        {
            py::gil_scoped_release release;
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_decoder.joinable() && !m_stopping)
                m_decoder = std::thread([this] { decodeAhead(); });
            m_changed.wait(lock, [this] { return !m_ready.empty() || m_ended || m_error || m_stopping; });
            if (m_ready.empty() && m_error && !m_stopping)
                std::rethrow_exception(m_error);
            if (!m_ready.empty() && !m_stopping) {
                Slot* slot = m_ready.front();
                m_ready.pop_front();
                lock.unlock();
                if (view.moduleBytes(order))
                    std::memcpy(const_cast<std::uint8_t*>(view.data), slot->packed.data(), slot->packed.size());
                else
                    fromModule(slot->packed.data(), view, order);
                time = slot->time;
                index = slot->index;
                lock.lock();
                m_delivered = index + 1;
                m_free.push_back(slot);
                m_changed.notify_all();
            }
        }
        if (index < 0)
            return py::none();
        return py::make_tuple(frame.array, index, time.pts, time.duration);
    }

    // The time of frame `index`: as read, or for frames past those read
    // one nominal frame after another.
    media::FrameTime timeOf(std::int64_t index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index < static_cast<std::int64_t>(m_times.size()))
            return m_times[static_cast<std::size_t>(index)];
        media::FrameTime time;
        time.duration = m_reader->frameDuration();
        if (m_times.empty()) {
            const std::int64_t start = m_reader->videoStream()->start_time;
            time.pts = (start == AV_NOPTS_VALUE ? 0 : start) + index * time.duration;
        } else {
            const std::int64_t last = static_cast<std::int64_t>(m_times.size()) - 1;
            time.pts = m_times.back().pts + (index - last) * time.duration;
        }
        return time;
    }

    // The waiting audio packets of frames up to `index`. With rest (the
    // writer's end; `index` its last frame), when that frame was the
    // video's last, the rest of the file's too, as the tool's whole render
    // has it; reading stops there (the reader gives no more frames).
    void takeAudio(std::int64_t index, bool rest, std::deque<media::Packet>* packets)
    {
        if (rest)
            stop();
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool whole = rest && m_ended && m_ready.empty() && !m_error && index >= m_delivered - 1;
        if (whole)
            index = std::numeric_limits<std::int64_t>::max();
        while (!m_audio.empty() && m_audio.front().first <= index) {
            packets->push_back(std::move(m_audio.front().second));
            m_audio.pop_front();
        }
        if (whole) {
            m_reader->readRemainingAudio();
            for (media::Packet& packet : m_reader->audioPackets())
                packets->push_back(std::move(packet));
            m_reader->audioPackets().clear();
        }
    }

    // Stops reading: no more frames (the writers made like it still finish).
    void close()
    {
        py::gil_scoped_release release;
        stop();
    }

    ~VideoSource() { stop(); }
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

private:
    struct Slot {
        std::vector<std::uint8_t> packed;
        media::FrameTime time;
        std::int64_t index = 0;
    };

    // The reading thread: frames decoded and converted into free slots, in
    // order, with the audio met on the way tagged with their index.
    void decodeAhead()
    {
        media::Frame picture = media::makeFrame();
        std::int64_t index = 0;
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_free.empty() || m_stopping; });
                if (m_stopping)
                    return;
                slot = m_free.front();
                m_free.pop_front();
            }
            bool got = false;
            try {
                got = m_reader->decode(picture.get(), &slot->time);
                if (got) {
                    slot->packed.resize(static_cast<std::size_t>(width()) * static_cast<std::size_t>(height()) * 4);
                    m_reader->convert(picture.get(), slot->packed.data());
                    av_frame_unref(picture.get());
                    slot->index = index++;
                }
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_error = std::current_exception();
                m_free.push_back(slot);
                m_changed.notify_all();
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!got) {
                m_ended = true;
                m_free.push_back(slot);
                m_changed.notify_all();
                return;
            }
            m_times.push_back(slot->time);
            for (media::Packet& packet : m_reader->audioPackets())
                m_audio.emplace_back(slot->index, std::move(packet));
            m_reader->audioPackets().clear();
            m_ready.push_back(slot);
            m_changed.notify_all();
        }
    }

    // Ends the reading thread; the frames it read and did not deliver stay
    // undelivered.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_decoder.joinable())
            m_decoder.join();
    }

    std::mutex m_mutex; // the fields below, and the reader between the threads
    std::condition_variable m_changed;
    std::unique_ptr<media::VideoReader> m_reader;
    Slot m_slots[3];
    std::deque<Slot*> m_free, m_ready;
    std::vector<media::FrameTime> m_times;
    std::deque<std::pair<std::int64_t, media::Packet>> m_audio;
    std::exception_ptr m_error;
    std::int64_t m_delivered = 0; // frames next() gave
    bool m_ended = false;
    bool m_stopping = false;
    std::thread m_decoder;
};

// A video file written through the media library's writer. Made like a
// reader, it takes that reader's size, rate, timing, colour description,
// metadata and sound, as the tool's output does: frame i gets the time of
// the reader's frame i and is followed by the audio read with it. Without a
// reader, frames are written at `rate` from the size of the first one. The
// file appears under its name only when finish() succeeds.
//
// write() converts the frame into one of a few buffers and returns; a
// worker thread converts it to the encoder's picture and encodes it, with
// its audio, in the order the frames came, so the caller decodes and
// renders the next frame meanwhile (as the tool's pipeline does). A failure
// on the worker is raised by the next write() or by finish().
class VideoSink {
public:
    VideoSink(const std::string& path, std::shared_ptr<VideoSource> like, int rateNum, int rateDen,
              const std::string& codec, int crf, bool lossless, int threads, bool alpha)
        : m_path(path),
          m_like(std::move(like))
    {
        m_shape.alpha = alpha;
        m_settings.codec = codec;
        m_settings.crf = crf;
        m_settings.lossless = lossless;
        m_settings.threads = threads;
        m_shape.rateNum = rateNum;
        m_shape.rateDen = rateDen;
        for (Job& job : m_jobs)
            m_free.push_back(&job);
        if (m_like) {
            py::gil_scoped_release release;
            m_writer = std::make_unique<media::VideoWriter>(path, m_like->reader(), kDspFormatARGB, m_settings, true);
            m_audio = std::make_unique<media::AudioPass>(m_like->reader(), *m_writer);
            m_width = m_like->width();
            m_height = m_like->height();
        } else if (rateNum <= 0 || rateDen <= 0) {
            throw py::value_error("a frame rate is a positive fraction");
        }
    }
    ~VideoSink() { stop(true); }
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    std::int64_t written() const { return m_written; }

    void write(py::handle object, const std::string& orderName, std::optional<long long> given)
    {
        const ChannelOrder& order = orderOf(py::str(orderName));
        const Frame frame = frameOf(object, "frame", order);
        if (given && *given < 0)
            throw py::value_error("index must be 0 or more, not " + std::to_string(*given));
        const FrameView view = frame;
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> writing(m_writing);
        if (m_done)
            throw std::invalid_argument(m_path + " is closed");
        if (m_writer && (view.width != m_width || view.height != m_height))
            throw std::invalid_argument("frame is " + std::to_string(view.width) + "x" + std::to_string(view.height) +
                                        " but " + m_path + " is " + std::to_string(m_width) + "x" +
                                        std::to_string(m_height));
        if (!m_writer) {
            m_shape.width = static_cast<int>(view.width);
            m_shape.height = static_cast<int>(view.height);
            m_width = m_shape.width;
            m_height = m_shape.height;
            m_writer = std::make_unique<media::VideoWriter>(m_path, m_shape, kDspFormatARGB, m_settings);
        }
        if (!m_worker.joinable())
            m_worker = std::thread([this] { work(); });
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_free.empty() || m_error; });
            if (m_error)
                std::rethrow_exception(m_error);
            job = m_free.front();
            m_free.pop_front();
        }
        job->packed.resize(view.pixels() * 4);
        if (view.moduleBytes(order))
            std::memcpy(job->packed.data(), view.data, job->packed.size());
        else
            toModule(view, order, job->packed.data());
        job->index = given ? static_cast<std::int64_t>(*given) : m_written.load();
        m_lastIndex = std::max(m_lastIndex, job->index);
        if (m_like) {
            job->time = m_like->timeOf(job->index);
        } else {
            job->time.pts = job->index;
            job->time.duration = 1;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(job);
        }
        m_changed.notify_all();
        ++m_written;
    }

    // Waits for the frames written, flushes the encoders, adds the rest of
    // the sound and commits the file.
    void finish()
    {
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> writing(m_writing);
            if (!m_done && m_written > 0) {
                m_done = true;
                stop(false);
                if (m_error) {
                    drop();
                    std::rethrow_exception(m_error);
                }
                try {
                    if (m_audio) {
                        m_like->takeAudio(m_lastIndex, true, &m_pending);
                        m_audio->pass(m_pending, true);
                    }
                    m_writer->finish();
                } catch (...) {
                    drop();
                    throw;
                }
                drop();
                return;
            }
        }
        if (!m_done) {
            discard();
            throw py::value_error("no frame was written to " + m_path + ", so it was not made");
        }
    }

    // Drops the file unmade (as after an error).
    void discard()
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> writing(m_writing);
        m_done = true;
        stop(true);
        drop();
    }

private:
    struct Job {
        std::vector<std::uint8_t> packed;
        media::FrameTime time;
        std::int64_t index = 0;
    };

    // The worker: each queued frame encoded and followed by its audio.
    void work()
    {
        for (;;) {
            Job* job = nullptr;
            bool skip = false;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
                if (m_queue.empty())
                    return;
                job = m_queue.front();
                skip = m_error || m_abandon;
            }
            if (!skip) {
                try {
                    m_writer->writeFrame(job->packed.data(), job->time);
                    if (m_audio) {
                        m_like->takeAudio(job->index, false, &m_pending);
                        m_audio->pass(m_pending, false);
                    }
                } catch (...) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_error = std::current_exception();
                }
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_queue.pop_front();
                m_free.push_back(job);
            }
            m_changed.notify_all();
        }
    }

    // Ends the worker once the queue is empty (abandon: skipping the frames
    // still queued).
    void stop(bool abandon)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_abandon = m_abandon || abandon;
        }
        m_changed.notify_all();
        if (m_worker.joinable())
            m_worker.join();
    }

    // Releases the writer; a file not finished is not made.
    void drop()
    {
        m_audio.reset();
        m_writer.reset();
    }

    std::mutex m_writing; // one write() or finish() at a time, frames in order
    std::string m_path;
    std::shared_ptr<VideoSource> m_like;
    media::VideoSettings m_settings;
    media::VideoShape m_shape;
    std::unique_ptr<media::VideoWriter> m_writer;
    std::unique_ptr<media::AudioPass> m_audio;
    std::deque<media::Packet> m_pending;
    int m_width = 0, m_height = 0;
    std::atomic<std::int64_t> m_written{0};
    std::int64_t m_lastIndex = -1; // the latest frame of the reader written
    bool m_done = false;

    // Between write() and the worker.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Job m_jobs[3];
    std::deque<Job*> m_free, m_queue;
    std::exception_ptr m_error;
    bool m_stopping = false;
    bool m_abandon = false;
    std::thread m_worker;
};

} // namespace dspfx::python

PYBIND11_MODULE(_dspfx, m)
{
    using namespace dspfx::python;
    m.doc() = "The binding of the dspfx host library (use the dspfx package).";

    // Messages read as they are written, not as the repr KeyError gives.
    py::object baseStr = py::module_::import("builtins").attr("BaseException").attr("__str__");
    static py::exception<UnknownName> unknownName(m, "UnknownNameError", PyExc_KeyError);
    unknownName.attr("__str__") = baseStr;
    static py::exception<RenderFailure> renderError(m, "RenderError", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const UnknownName& e) {
            PyErr_SetString(unknownName.ptr(), e.what());
        } catch (const RenderFailure& e) {
            PyErr_SetString(renderError.ptr(), e.what());
        } catch (const std::invalid_argument& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const dspfx::media::Failure& e) {
            // A request that cannot be met as asked (a container that
            // cannot hold the codec, a bad rate) is a ValueError; a file
            // that cannot be read or written an OSError.
            PyErr_SetString(e.code() == dspfx::media::kUsageError ? PyExc_ValueError : PyExc_OSError, e.what());
        }
    });

    m.def("catalogue", &catalogue, py::arg("module") = py::none(),
          "The effects of a module (default: the one the package finds) as dictionaries.");
    m.def("default_module_path", &defaultModulePath, "The module file used when none is named.");
    m.def("default_tool_path", &defaultToolPath,
          "The dspfx tool beside the package, the build tree's or the installed one; None when there is none.");
    m.def(
        "frame_seed",
        [](py::handle seed, py::handle index) {
            return dspfx::host::frameSeed(static_cast<std::uint32_t>(wholeNumber(seed, "seed", 0, 0xFFFFFFFFll)),
                                          static_cast<std::uint64_t>(wholeNumber(index, "index", 0, kMaxIndex)));
        },
        py::arg("seed"), py::arg("index"),
        "The random generator state frame `index` of a render with `seed` starts from.");
    m.attr("MAX_FRAME_SIDE") = dspfx::host::kMaxFrameSide;
    m.attr("__version__") = DSPFX_VERSION;

    py::class_<Effect>(m, "Effect")
        .def(py::init<const std::string&, const std::optional<std::string>&>(), py::arg("name"),
             py::arg("module") = py::none())
        .def_property_readonly("name", &Effect::name)
        .def_property_readonly("identifier", &Effect::identifier)
        .def_property_readonly("is_transition", &Effect::isTransition)
        .def_property_readonly("module_path", &Effect::modulePath)
        .def("info", &Effect::info)
        .def("set_params", &Effect::setParams, py::arg("values"))
        .def("param", &Effect::param)
        .def("params", &Effect::params)
        .def_property("threads", &Effect::threads, &Effect::setThreads)
        .def_property("level", &Effect::level, &Effect::setLevel)
        .def_property("format", &Effect::format, &Effect::setFormat)
        .def_property("field", &Effect::field, &Effect::setField)
        .def_property("aspect", &Effect::aspect, &Effect::setAspect)
        .def_property("seed", &Effect::seed, &Effect::setSeed)
        .def_property("module_alpha", &Effect::moduleAlpha, &Effect::setModuleAlpha)
        .def_property("next_index", &Effect::nextIndex, &Effect::setNextIndex)
        .def_property("order", &Effect::order, &Effect::setOrder)
        .def("apply", &Effect::apply, py::arg("a"), py::arg("b") = py::none(), py::arg("progress") = py::none(),
             py::kw_only(), py::arg("out") = py::none(), py::arg("index") = py::none());

    py::class_<VideoSource, std::shared_ptr<VideoSource>>(m, "VideoSource")
        .def(py::init<const std::string&, int, bool>(), py::arg("path"), py::arg("threads") = 0,
             py::arg("upright") = true)
        .def_property_readonly("width", &VideoSource::width)
        .def_property_readonly("height", &VideoSource::height)
        .def_property_readonly("rate", &VideoSource::rate)
        .def_property_readonly("time_base", &VideoSource::timeBase)
        .def_property_readonly("frame_count", &VideoSource::frameCount)
        .def_property_readonly("frame_duration", &VideoSource::frameDuration)
        .def_property_readonly("duration", &VideoSource::duration)
        .def_property_readonly("metadata", &VideoSource::metadata)
        .def_property_readonly("stream_metadata", &VideoSource::streamMetadata)
        .def_property_readonly("codec", &VideoSource::codec)
        .def_property_readonly("audio", &VideoSource::audio)
        .def_property_readonly("ended", &VideoSource::ended)
        .def("next", &VideoSource::next, py::arg("order") = "bgra", py::arg("dtype") = "uint8")
        .def("close", &VideoSource::close);

    py::class_<VideoSink>(m, "VideoSink")
        .def(py::init<const std::string&, std::shared_ptr<VideoSource>, int, int, const std::string&, int, bool, int,
                      bool>(),
             py::arg("path"), py::arg("like") = nullptr, py::arg("rate_num") = 25, py::arg("rate_den") = 1,
             py::arg("codec") = "", py::arg("crf") = -1, py::arg("lossless") = false, py::arg("threads") = 0,
             py::arg("alpha") = false)
        .def_property_readonly("written", &VideoSink::written)
        .def("write", &VideoSink::write, py::arg("frame"), py::arg("order") = "bgra", py::arg("index") = py::none())
        .def("finish", &VideoSink::finish)
        .def("discard", &VideoSink::discard);
}
