// One effect instance driven as a host drives it: the host owns the record,
// the private block, the packed parameter block and its change flags; it
// calls InitParams, fills the geometry, prepares, binds inputs and renders,
// and ends with Unprepare and Close.
#include "host/host.h"

#include <cstring>

namespace dspfx::host {

namespace {

// Drives one effect through the callback slots of its descriptor and keeps every block the record
// points at inside the instance. The setters only store into the record; render compares its size,
// thread count and seed with the copies prepare took and prepares again when one differs. It then
// binds the inputs and processes, which must happen in that order because inputs and output share
// the record's single pBuffer field. Three flags remember which release callbacks are still owed,
// and the destructor settles them.
void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

} // namespace

// Only the address of the descriptor is kept, so it must outlive the instance. A failing
// InitParams does not stop construction; callers check initResult.
Instance::Instance(const Module& module, const DspEffectDesc& effect) : m_effect(&effect), m_record(new DspInstance())
{
    (void)module;
    // The block is packed without padding: sizes 4, 1 and 4 make 9 bytes, with the third value at
    // offset 5.
    std::size_t total = 0;
    for (std::uint32_t k = 0; k < effect.nParamCount; ++k)
        total += effect.pParams[k].nSize;
    // Zero-filled blocks; the pointers stay valid (never null) even for an
    // effect without parameters or private data.
    m_private.reserve(1);
    m_private.assign(static_cast<std::size_t>(effect.nPrivateSize), 0);
    m_params.reserve(1);
    m_params.assign(total, 0);
    m_changed.reserve(1);
    m_changed.assign(effect.nParamCount, 0);

    DspInstance& record = *m_record;
    record.pEffectDesc = &effect;
    record.pParamHost = &m_paramHost;
    // The record holds raw pointers into these three vectors, so none of them may be resized from
    // here on.
    record.pPrivate = m_private.data();
    record.pParamValues = m_params.data();
    record.pParamChanged = m_changed.data();
    record.nPixelFormat = kDspFormatARGB;
    record.nFieldMode = 0;
    record.nSurfaceType = 1;
    record.nThreadCount = 1;
    record.nProcessingLevel = 1;
    // Runs last because the callback receives the record and needs its pointers in place; the
    // frame size is still zero at this point.
    m_initResult = initParams();
}

// Unprepare comes before Close. Both flags are set only by prepare, so an instance that was merely
// initialised gets neither call. The members are destroyed after this body, so the record and
// blocks are still valid during the callbacks.
Instance::~Instance()
{
    if (m_needUnprepare)
        unprepare();
    if (m_needClose)
        close();
}

void Instance::setFrame(std::int32_t width, std::int32_t height)
{
    m_record->nWidth = width;
    m_record->nHeight = height;
}

// Format and field mode are not among the values render compares, so a change of these alone does
// not run Prepare again; a caller whose effect must see them there calls prepare itself.
void Instance::setPixelFormat(std::uint32_t format) { m_record->nPixelFormat = format; }
void Instance::setFieldMode(std::uint32_t mode) { m_record->nFieldMode = mode; }

void Instance::setAspect(std::int32_t width, std::int32_t height)
{
    m_record->nAspectWidth = width;
    m_record->nAspectHeight = height;
}

void Instance::setThreads(std::int32_t count) { m_record->nThreadCount = count; }
void Instance::setLevel(std::int32_t level) { m_record->nProcessingLevel = level; }
// Like the size and thread count, a new seed makes the next render prepare again.
void Instance::setSeed(std::uint32_t seed) { m_record->nRandomSeed = seed; }
void Instance::setSurfaceType(std::uint32_t type) { m_record->nSurfaceType = type; }
void Instance::setFixedSize(bool fixed) { m_record->bFixedSize = fixed ? 1 : 0; }

int Instance::findParam(std::string_view name) const { return host::findParam(*m_effect, name); }

// Adds up the sizes before index: with sizes 4, 1 and 4, index 2 gives 5. An index past the end
// gives the whole block's size.
std::size_t Instance::paramOffset(int index) const
{
    std::size_t offset = 0;
    for (int k = 0; k < index && k < paramCount(); ++k)
        offset += m_effect->pParams[k].nSize;
    return offset;
}

// Stops at the first value refused; parameters set before it keep their new values.
bool Instance::setParamsToBound(bool lowest, std::string* error)
{
    // For a filter this stays -1, which equals no index, so the test below skips no parameter on
    // its account.
    const int progress = isTransition() ? progressParam(*m_effect) : -1;
    for (int k = 0; k < paramCount(); ++k) {
        const DspParamDesc& desc = param(k);
        const void* bytes = lowest ? desc.pMin : desc.pMax;
        if (k == progress || !bytes || desc.nType == kDspParamRect)
            continue;
        ParamValue value;
        value.type = desc.nType;
        value.bytes.assign(static_cast<const std::uint8_t*>(bytes),
                           static_cast<const std::uint8_t*>(bytes) + desc.nSize);
        if (!setParam(k, value, error))
            return false;
    }
    return true;
}

// All three checks come before the copy, so a refused value leaves block and flag untouched. The
// range is not checked here; paramValueInRange does that.
bool Instance::setParam(int index, const ParamValue& value, std::string* error)
{
    if (index < 0 || index >= paramCount()) {
        setError(error, "no parameter " + std::to_string(index) + " in " + displayName(m_effect->pszNameId));
        return false;
    }
    const DspParamDesc& desc = param(index);
    if (value.type != desc.nType) {
        setError(error, displayName(desc.pszNameId) + " takes a " + paramTypeName(desc.nType) + " value, not a " +
                            paramTypeName(value.type) + " value");
        return false;
    }
    if (value.bytes.size() != desc.nSize) {
        setError(error, displayName(desc.pszNameId) + " is declared with " + std::to_string(desc.nSize) +
                            " bytes; the value has " + std::to_string(value.bytes.size()));
        return false;
    }
    // Copied as bytes because a packed offset need not be aligned for the value's type.
    std::memcpy(m_params.data() + paramOffset(index), value.bytes.data(), desc.nSize);
    // Set even when the new bytes equal the old ones; it stays set until clearChangeFlags.
    m_changed[static_cast<std::size_t>(index)] = 1;
    return true;
}

bool Instance::setParam(std::string_view name, const ParamValue& value, std::string* error)
{
    const int index = findParam(name);
    if (index < 0) {
        setError(error, "no parameter '" + std::string(name) + "' in " + displayName(m_effect->pszNameId));
        return false;
    }
    return setParam(index, value, error);
}

bool Instance::setParamText(std::string_view name, std::string_view text, std::string* error)
{
    const int index = findParam(name);
    if (index < 0) {
        setError(error, "no parameter '" + std::string(name) + "' in " + displayName(m_effect->pszNameId));
        return false;
    }
    ParamValue value;
    // On failure the parser has supplied the message and nothing has been written.
    if (!parseParamValue(param(index), text, &value, error))
        return false;
    return setParam(index, value, error);
}

void Instance::clearChangeFlags()
{
    for (std::int32_t& flag : m_changed)
        flag = 0;
}

DspHResult Instance::initParams()
{
    DspInstanceCallback slot = m_effect->pfnCallbacks.pfnInitParams;
    return slot ? slot(m_record.get()) : kDspNotImplemented;
}

DspHResult Instance::prepare()
{
    // Also releases what a failed Prepare obtained, since the flag is raised before the callback
    // runs.
    if (m_needUnprepare)
        unprepare();
    DspInstanceCallback slot = m_effect->pfnCallbacks.pfnPrepare;
    if (!slot)
        return kDspNotImplemented;
    // Whatever Prepare managed to obtain before a failure is released at the end.
    m_needUnprepare = m_needClose = true;
    const DspHResult result = slot(m_record.get());
    m_prepared = result == kDspOk;
    // The copies are taken even after a failure, but m_prepared is then false and makes render
    // prepare again anyway.
    m_preparedWidth = m_record->nWidth;
    m_preparedHeight = m_record->nHeight;
    m_preparedThreads = m_record->nThreadCount;
    m_preparedSeed = m_record->nRandomSeed;
    return result;
}

DspHResult Instance::setInput(std::int32_t index, void* buffer)
{
    DspSetInputCallback slot = m_effect->pfnCallbacks.pfnSetInput;
    if (!slot)
        return kDspNotImplemented;
    // Process later overwrites this same field with the output, so the callback gets each input's
    // buffer together with its index.
    m_record->pBuffer = buffer;
    return slot(index, m_record.get());
}

DspHResult Instance::process(void* output)
{
    DspInstanceCallback slot = m_effect->pfnCallbacks.pfnProcess;
    if (!slot)
        return kDspNotImplemented;
    m_record->pBuffer = output;
    return slot(m_record.get());
}

DspHResult Instance::unprepare()
{
    // Cleared before the call and whatever it returns, so the destructor does not repeat
    // Unprepare. m_needClose stays, as Close is still owed.
    m_prepared = false;
    m_needUnprepare = false;
    DspInstanceCallback slot = m_effect->pfnCallbacks.pfnUnprepare;
    return slot ? slot(m_record.get()) : kDspNotImplemented;
}

DspHResult Instance::close()
{
    // Drops a pending Unprepare too, so a caller closing by hand calls unprepare first if it wants
    // both.
    m_prepared = false;
    m_needUnprepare = false;
    m_needClose = false;
    DspInstanceCallback slot = m_effect->pfnCallbacks.pfnClose;
    return slot ? slot(m_record.get()) : kDspNotImplemented;
}

DspHResult Instance::render(const void* a, const void* b, void* output)
{
    if (!a || !output || (isTransition() && !b))
        return kDspPointer;
    const DspInstance& record = *m_record;
    // Compared by value: after preparing at 1920 x 1080, a change to 1280 x 720 prepares again,
    // while setting 1920 x 1080 once more does not.
    if (!m_prepared || record.nWidth != m_preparedWidth || record.nHeight != m_preparedHeight ||
        record.nThreadCount != m_preparedThreads || record.nRandomSeed != m_preparedSeed) {
        const DspHResult prepared = prepare();
        if (prepared != kDspOk)
            return prepared;
    }
    DspHResult result = setInput(0, const_cast<void*>(a));
    if (result == kDspOk && isTransition())
        result = setInput(1, const_cast<void*>(b));
    if (result == kDspOk)
        result = process(output);
    // After a failure the flags stay set, so the next render still presents those parameters as
    // changed.
    if (result == kDspOk)
        clearChangeFlags();
    return result;
}

} // namespace dspfx::host
