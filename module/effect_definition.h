// An effect's compile-time definition: everything the catalogue lists of it
// (identifier, text keys, kind, surfaces, private block, callbacks, the
// parameter rows with their six value cells) and what hosts need beyond the
// descriptor (alpha rule, field mode, seed). Each effect file defines one,
//
//     extern constexpr EffectDefinition kDefinition = EffectDefinition(...)...;
//
// in its namespace dspfx::fx::<name>, and effects/CMakeLists.txt registers
// <name> in catalogue order. Parameter rows name the field of the effect's
// own Params struct they fill, so that reading the parameters is one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "module/abi.h"
#include "module/effect_facts.h"
#include "module/instance.h"

namespace dspfx {

// ---- parameter rows ---------------------------------------------------------------

// How Process takes a value out of the packed block (at the offset the
// declared sizes of the parameters before it add up to).
enum class ReadRule {
    Raw,            // the kind's width, whatever the declared size (a bool field: one byte, non-zero is on)
    Sized,          // the value when its declared size is the kind's width, else zero
    SizedOrDefault, // the value when its declared size is the kind's width, else the row's default
};

namespace param_detail {

template <class Member>
struct MemberTraits;
template <class Class_, class Field_>
struct MemberTraits<Field_ Class_::*> {
    using Class = Class_;
    using Field = Field_;
};
template <auto Member>
using ClassOf = typename MemberTraits<decltype(Member)>::Class;
template <auto Member>
using FieldOf = typename MemberTraits<decltype(Member)>::Field;

// Which member of Cells holds a row's six values.
enum class Storage { Byte, Int, Float, Point, Rect };

// The six constant value cells of a parameter (minimum, maximum, default,
// values 4 to 6), all of the parameter's own type; the descriptor points
// into them.
union Cells {
    constexpr Cells(const std::uint8_t (&v)[6]) : byte{v[0], v[1], v[2], v[3], v[4], v[5]} {}
    constexpr Cells(const std::int32_t (&v)[6]) : integer{v[0], v[1], v[2], v[3], v[4], v[5]} {}
    constexpr Cells(const float (&v)[6]) : real{v[0], v[1], v[2], v[3], v[4], v[5]} {}
    constexpr Cells(const PointParam (&v)[6]) : point{v[0], v[1], v[2], v[3], v[4], v[5]} {}
    constexpr Cells(const RectParam (&v)[6]) : rect{v[0], v[1], v[2], v[3], v[4], v[5]} {}

    std::uint8_t byte[6];
    std::int32_t integer[6];
    float real[6];
    PointParam point[6];
    RectParam rect[6];
};

} // namespace param_detail

// One parameter of an effect whose values are read into a Params: its text
// keys, its type and control, its cells, its read rule, and the function
// that reads it into its field.
template <class Params>
struct ParamDef {
    using Reader = void (*)(const ParamReader& reader, std::uint32_t k, const ParamDef& row, Params& params);

    const char* nameId;
    const char* descId;
    param_detail::Cells cells;
    param_detail::Storage storage;
    DspParamType type;
    std::uint32_t control;
    std::uint32_t size;
    std::uint32_t flag;
    ReadRule rule;
    Reader read;

    // Cell i (0 minimum, 1 maximum, 2 default, 3 to 5 values 4 to 6).
    constexpr const void* cell(std::size_t i) const
    {
        switch (storage) {
        case param_detail::Storage::Byte:
            return &cells.byte[i];
        case param_detail::Storage::Int:
            return &cells.integer[i];
        case param_detail::Storage::Float:
            return &cells.real[i];
        case param_detail::Storage::Point:
            return &cells.point[i];
        case param_detail::Storage::Rect:
            return &cells.rect[i];
        }
        return nullptr;
    }
};

namespace param_detail {

// The value of parameter k as a Cell under the row's rule (Sized or
// SizedOrDefault).
template <class Cell, class Params>
Cell sizedValue(const ParamReader& reader, std::uint32_t k, const ParamDef<Params>& row)
{
    Cell fallback{};
    if (row.rule == ReadRule::SizedOrDefault)
        std::memcpy(&fallback, row.cell(2), sizeof(Cell));
    return reader.read<Cell>(k, fallback);
}

// Reads parameter k into the field Member: a value of the kind's width
// (Cell) converted to the field's type; a bool field is on for a non-zero
// value, and under ReadRule::Raw it tests the value's first byte only.
template <auto Member, class Cell>
void readField(const ParamReader& reader, std::uint32_t k, const ParamDef<ClassOf<Member>>& row,
               ClassOf<Member>& params)
{
    using Field = FieldOf<Member>;
    if constexpr (std::is_same_v<Field, bool>) {
        static_assert(std::is_integral_v<Cell>, "a bool field reads an integer parameter");
        params.*Member =
            row.rule == ReadRule::Raw ? reader.readRaw<std::uint8_t>(k) != 0 : sizedValue<Cell>(reader, k, row) != 0;
    } else {
        static_assert(std::is_same_v<Field, Cell> || (std::is_arithmetic_v<Field> && std::is_arithmetic_v<Cell>),
                      "a field of the parameter's type or a number");
        const Cell value = row.rule == ReadRule::Raw ? reader.readRaw<Cell>(k) : sizedValue<Cell>(reader, k, row);
        params.*Member = static_cast<Field>(value);
    }
}

template <auto Member, class Cell>
constexpr ParamDef<ClassOf<Member>> row(DspParamType type, std::uint32_t control, std::uint32_t flag, Storage storage,
                                        const char* nameId, const Cell (&cells)[6], ReadRule rule, const char* descId)
{
    return ParamDef<ClassOf<Member>>{nameId,  descId,       Cells(cells), storage, type,
                                     control, sizeof(Cell), flag,         rule,    &readField<Member, Cell>};
}

} // namespace param_detail

// The rows of each parameter type, for the field Member of the effect's
// Params: the type decides the control, the value size and the flag.
template <auto Member>
constexpr auto byteParam(const char* nameId, const std::uint8_t (&cells)[6], ReadRule rule,
                         const char* descId = nullptr)
{
    return param_detail::row<Member>(kDspParamByte, 2, 1, param_detail::Storage::Byte, nameId, cells, rule, descId);
}
template <auto Member>
constexpr auto enumParam(const char* nameId, const std::int32_t (&cells)[6], ReadRule rule,
                         const char* descId = nullptr)
{
    return param_detail::row<Member>(kDspParamEnum, 9, 0, param_detail::Storage::Int, nameId, cells, rule, descId);
}
template <auto Member>
constexpr auto intParam(const char* nameId, const std::int32_t (&cells)[6], ReadRule rule, const char* descId = nullptr)
{
    return param_detail::row<Member>(kDspParamInt, 2, 1, param_detail::Storage::Int, nameId, cells, rule, descId);
}
template <auto Member>
constexpr auto floatParam(const char* nameId, const float (&cells)[6], ReadRule rule, const char* descId = nullptr)
{
    return param_detail::row<Member>(kDspParamFloat, 2, 1, param_detail::Storage::Float, nameId, cells, rule, descId);
}
template <auto Member>
constexpr auto colourParam(const char* nameId, const std::int32_t (&cells)[6], ReadRule rule,
                           const char* descId = nullptr)
{
    return param_detail::row<Member>(kDspParamColor, 4, 0, param_detail::Storage::Int, nameId, cells, rule, descId);
}
template <auto Member>
constexpr auto switchParam(const char* nameId, const std::int32_t (&cells)[6], ReadRule rule,
                           const char* descId = nullptr)
{
    return param_detail::row<Member>(kDspParamSwitch, 6, 0, param_detail::Storage::Int, nameId, cells, rule, descId);
}
template <auto Member>
constexpr auto rectParam(const char* nameId, const RectParam (&cells)[6], ReadRule rule, const char* descId = nullptr)
{
    return param_detail::row<Member>(kDspParamRect, 10, 1, param_detail::Storage::Rect, nameId, cells, rule, descId);
}
template <auto Member>
constexpr auto pointParam(const char* nameId, const PointParam (&cells)[6], ReadRule rule, const char* descId = nullptr)
{
    return param_detail::row<Member>(kDspParamPoint, 11, 1, param_detail::Storage::Point, nameId, cells, rule, descId);
}

// Every parameter of the instance's effect read into a Params by its rows
// (row k reads parameter k); fields no row names stay zero.
template <class Params, std::size_t N>
Params readParams(const DspInstance* instance, const ParamDef<Params> (&rows)[N])
{
    const ParamReader reader(instance);
    Params params{};
    for (std::uint32_t k = 0; k < N; ++k)
        rows[k].read(reader, k, rows[k], params);
    return params;
}

// ---- parameter tables ---------------------------------------------------------------

// Parameter k has the key "P<k + 1>" and the index k.
inline constexpr const char* kParamKeys[] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9", "P10", "P11", "P12"};

// An effect's parameter table as the descriptor holds it. A table without
// parameters still has one zero record, so that its pointer is a valid
// address.
template <std::size_t N>
struct ParamTable {
    static constexpr std::uint32_t count = N;
    DspParamDesc rows[N == 0 ? 1 : N];
};

// The table of an effect's rows; rows must be a constant of static storage,
// as the descriptors point into its cells.
template <class Params, std::size_t N>
constexpr ParamTable<N> paramTable(const ParamDef<Params> (&rows)[N])
{
    static_assert(N <= std::size(kParamKeys), "a key for every parameter");
    ParamTable<N> table{};
    for (std::size_t k = 0; k < N; ++k) {
        const ParamDef<Params>& row = rows[k];
        table.rows[k] = DspParamDesc{kParamKeys[k],
                                     row.nameId,
                                     row.descId,
                                     row.cell(0),
                                     row.cell(1),
                                     row.cell(2),
                                     row.cell(3),
                                     row.cell(4),
                                     row.cell(5),
                                     0,
                                     0,
                                     row.type,
                                     row.control,
                                     row.size,
                                     row.flag,
                                     {0, 0, 0},
                                     static_cast<std::uint32_t>(k),
                                     0};
    }
    return table;
}

// The table of an effect without parameters.
inline constexpr ParamTable<0> kNoParams{};

// ---- effect definitions ---------------------------------------------------------------

// The subclass code and name, and the category they belong to.
struct Subclass {
    std::uint32_t category;
    std::uint32_t code;
    const char* name;
};

inline constexpr Subclass kVisual = {kDspCategoryFilter, 0, "DSP_SUBCLASS_V_EF_VISUAL"};
inline constexpr Subclass kStyle = {kDspCategoryFilter, 1, "DSP_SUBCLASS_V_EF_STYLE"};
inline constexpr Subclass kSpecial = {kDspCategoryFilter, 2, "DSP_SUBCLASS_V_EF_SPECIAL"};
inline constexpr Subclass kTr2D = {kDspCategoryTransition, 52, "DSP_SUBCLASS_V_TR_2D"};
inline constexpr Subclass kTrBlock = {kDspCategoryTransition, 54, "DSP_SUBCLASS_V_TR_BLOCK"};

// Masks of the surface types an effect declares.
inline constexpr std::uint32_t kSystemOnly = 0x1;
inline constexpr std::uint32_t kAllGpu = 0x515;     // system, CUDA, Brook, context, kernel object
inline constexpr std::uint32_t kNoContext = 0x415;  // system, CUDA, Brook, kernel object
inline constexpr std::uint32_t kKernelOnly = 0x201; // system and the kernel object

// One effect, field by field. A filter takes one input and a transition two
// (nField4C follows the same split); the other numbers start at the values
// most effects have, and the fields 0x30, 0x34, 0x3C, 0x44, 0x54, 0x58, 0x5C
// and 0x64 hold the same value in every effect.
class EffectDefinition {
public:
    constexpr EffectDefinition(const Subclass& subclass, const char* id, const char* nameId, const char* descId,
                               const char* author, const char* vendor)
        : m_subclass(subclass),
          m_id(id),
          m_nameId(nameId),
          m_descId(descId),
          m_author(author),
          m_vendor(vendor)
    {
    }

    constexpr EffectDefinition surfaces(std::uint32_t mask) const
    {
        return with(&EffectDefinition::m_surfaceMask, mask);
    }
    constexpr EffectDefinition field40(std::uint32_t value) const { return with(&EffectDefinition::m_field40, value); }
    constexpr EffectDefinition field48(std::uint32_t value) const { return with(&EffectDefinition::m_field48, value); }
    constexpr EffectDefinition field60(std::uint32_t value) const { return with(&EffectDefinition::m_field60, value); }
    constexpr EffectDefinition field68(std::uint32_t value) const { return with(&EffectDefinition::m_field68, value); }
    // The size of the private block the host allocates.
    constexpr EffectDefinition privateBlock(std::uint64_t bytes) const
    {
        EffectDefinition definition = *this;
        definition.m_privateSize = bytes;
        return definition;
    }
    template <std::size_t N>
    constexpr EffectDefinition params(const ParamTable<N>& table) const
    {
        EffectDefinition definition = *this;
        definition.m_params = table.rows;
        definition.m_paramCount = table.count;
        return definition;
    }
    // Slots 0 to 7; slots 4 and 7 stay null.
    constexpr EffectDefinition callbacks(DspInstanceCallback initParams, DspInstanceCallback close,
                                         DspSetInputCallback setInput, DspInstanceCallback process,
                                         DspInstanceCallback prepare, DspInstanceCallback unprepare) const
    {
        EffectDefinition definition = *this;
        definition.m_slots =
            DspCallbackSlots{initParams, close, setInput, process, nullptr, prepare, unprepare, nullptr};
        return definition;
    }
    // What hosts do with the effect's alpha, and the sentence that says so.
    constexpr EffectDefinition alpha(AlphaRule rule, const char* text) const
    {
        EffectDefinition definition = *this;
        definition.m_alpha = rule;
        definition.m_alphaText = text;
        return definition;
    }
    // Process works on the field nFieldMode names and leaves the other alone.
    constexpr EffectDefinition honoursFields() const
    {
        EffectDefinition definition = *this;
        definition.m_honoursFields = true;
        return definition;
    }
    // Process writes every byte of its output from its inputs alone (effects
    // that leave some bytes as they find them, such as the output's alpha,
    // do not say so; hosts start their output as a copy of input A).
    constexpr EffectDefinition writesEveryByte() const
    {
        EffectDefinition definition = *this;
        definition.m_writesEveryByte = true;
        return definition;
    }
    // Process writes into its second input (a transition that marks the
    // incoming frame's alpha).
    constexpr EffectDefinition writesIntoInputB() const
    {
        EffectDefinition definition = *this;
        definition.m_writesInputB = true;
        return definition;
    }
    // Where the picture's randomness comes from (hosts seed such effects).
    constexpr EffectDefinition seed(SeedSource source) const
    {
        EffectDefinition definition = *this;
        definition.m_seed = source;
        return definition;
    }

    constexpr const char* id() const { return m_id; }
    constexpr EffectFacts facts() const
    {
        return EffectFacts{m_id, m_alpha, m_alphaText, m_honoursFields, m_seed, m_writesEveryByte, m_writesInputB};
    }
    // True once the definition says what becomes of alpha.
    constexpr bool statesAlpha() const { return m_alphaText != nullptr; }

    // The descriptor, pointing back at the module descriptor that lists it.
    constexpr DspEffectDesc desc(const DspModuleDesc* module) const
    {
        const bool transition = m_subclass.category == kDspCategoryTransition;
        return DspEffectDesc{m_id,
                             m_nameId,
                             m_descId,
                             m_author,
                             m_vendor,
                             m_subclass.category,
                             m_subclass.code,
                             2, // nField30
                             1, // nField34
                             transition ? 2u : 1u,
                             0, // nField3C
                             m_field40,
                             1, // nField44
                             m_field48,
                             transition ? 1u : 0u,
                             m_surfaceMask,
                             0, // nField54
                             0, // nField58
                             2, // nField5C
                             m_field60,
                             1, // nField64
                             m_field68,
                             m_paramCount,
                             m_params,
                             module,
                             m_privateSize,
                             m_slots,
                             0,
                             m_subclass.name};
    }

private:
    constexpr EffectDefinition with(std::uint32_t EffectDefinition::*field, std::uint32_t value) const
    {
        EffectDefinition definition = *this;
        definition.*field = value;
        return definition;
    }

    Subclass m_subclass;
    const char* m_id;
    const char* m_nameId;
    const char* m_descId;
    const char* m_author;
    const char* m_vendor;
    std::uint32_t m_surfaceMask = kSystemOnly;
    std::uint32_t m_field40 = 1;
    std::uint32_t m_field48 = 0;
    std::uint32_t m_field60 = 2;
    std::uint32_t m_field68 = 3;
    std::uint64_t m_privateSize = 0;
    const DspParamDesc* m_params = kNoParams.rows;
    std::uint32_t m_paramCount = 0;
    DspCallbackSlots m_slots = {};
    AlphaRule m_alpha = AlphaRule::Moved;
    const char* m_alphaText = nullptr;
    bool m_honoursFields = false;
    SeedSource m_seed = SeedSource::None;
    bool m_writesEveryByte = false;
    bool m_writesInputB = false;
};

} // namespace dspfx
