#pragma once

// Published properties: each class declares its properties once, in one
// short table, and that table drives the form-file text reader and writer
// and Assign. A table entry is made with Prop():
//
//   ClassDecl TStyle::Published() {
//       return {"TStyle",
//               {
//                   Prop("StyleName", &TStyle::StyleName),
//                   Prop("StyleType", &TStyle::StyleType),
//                   Prop("Alignment", &TStyle::Alignment, StoredIf(&TStyle::HasAlignment)),
//                   Prop("TextSize", &TStyle::TextSize, Default(12)),
//                   Prop("Version", &TStyle::GetVersion, &TStyle::SetVersion),
//               }};
//   }
//
// The kind follows the member's type: bool (Boolean), char16_t (one
// character), TColor (colour), an enumeration with an EnumNames overload,
// TSet<E>, any other integer type (its range is checked on reading), double
// (float or date-time), std::string (text), std::vector<std::string> (string
// list), std::vector<std::uint8_t> (binary data), and objects derived from
// TPersistent: collections (TCollection) and nested objects, held as a member
// or through a std::unique_ptr member or a getter returning a pointer.
// A getter without a setter makes a read-only property: never written and
// an error when text sets it.
//
// Storing rules for the writer (IsStored):
//   - NotStored: never written (Legacy also keeps it out of Assign: an old
//     name that reading still accepts);
//   - StoredIf(predicate): written only when the predicate holds, and then by
//     the rules below;
//   - Boolean, integer, enumeration, set, character and colour: with a
//     Default(...) written when the value differs from it, without one always;
//   - float: written when it differs from its Default (0 when none);
//   - text and binary data: when not empty; string list: when it has lines;
//   - collection: always; nested object: its own stored properties.

#include "shared/forms/colors.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ferro {

class TPersistent;
class TCollection;

// A name key that ignores letter case (ASCII fast path, full case folding
// for other text), used for class, property and component names.
std::string IdentKey(std::string_view Name);
bool SameIdent(std::string_view A, std::string_view B);

// A set over an enumeration of at most 32 values; bit n stands for ordinal n.
template <class E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> values) {
        for (E v : values)
            Include(v);
    }
    static constexpr TSet FromBits(std::uint32_t bits) {
        TSet s;
        s.bits_ = bits;
        return s;
    }
    constexpr std::uint32_t Bits() const { return bits_; }
    constexpr bool Contains(E v) const { return (bits_ >> static_cast<unsigned>(v)) & 1u; }
    constexpr void Include(E v) { bits_ |= 1u << static_cast<unsigned>(v); }
    constexpr void Exclude(E v) { bits_ &= ~(1u << static_cast<unsigned>(v)); }
    constexpr bool operator==(const TSet&) const = default;

private:
    std::uint32_t bits_ = 0;
};

enum class PropKind {
    Integer,
    Boolean,
    Enumeration,
    Set,
    Char,
    Color,
    Float,
    String,
    StringList,
    Binary,
    Object,
    Collection,
};

// The ordinal kinds keep their value as an integer.
constexpr bool IsOrdinalKind(PropKind Kind) {
    switch (Kind) {
    case PropKind::Integer:
    case PropKind::Boolean:
    case PropKind::Enumeration:
    case PropKind::Set:
    case PropKind::Char:
    case PropKind::Color:
        return true;
    default:
        return false;
    }
}

struct PropInfo {
    std::string Name;
    PropKind Kind = PropKind::Integer;
    std::span<const std::string_view> Names; // enumeration and set values
    std::optional<std::int64_t> OrdinalDefault;
    double FloatDefault = 0;
    std::int64_t Min = std::numeric_limits<std::int32_t>::min(); // integer range
    std::int64_t Max = std::numeric_limits<std::int32_t>::max();
    bool NeverStored = false;
    std::function<bool(const TPersistent&)> StoredPredicate;
    bool Assignable = true;
    bool ReadOnly = false; // objects and collections declared read-only

    // Accessors; which ones are set depends on the kind. A scalar property
    // without its setter is read-only.
    std::function<std::int64_t(const TPersistent&)> GetOrdinal;
    std::function<void(TPersistent&, std::int64_t)> SetOrdinal;
    std::function<double(const TPersistent&)> GetFloat;
    std::function<void(TPersistent&, double)> SetFloat;
    std::function<std::string(const TPersistent&)> GetString; // text, or the bytes of binary data
    std::function<void(TPersistent&, std::string)> SetString;
    std::function<std::vector<std::string>(const TPersistent&)> GetStrings;
    std::function<void(TPersistent&, std::vector<std::string>)> SetStrings;
    std::function<TPersistent*(const TPersistent&)> GetObject; // objects and collections

    bool Writable() const;
    // The writer's rule: whether the property appears in form-file text.
    bool IsStored(const TPersistent& Instance) const;
};

// A class's own declaration: its name and its own properties in order.
struct ClassDecl {
    std::string_view Name;
    std::vector<PropInfo> Properties;
};

// The published properties of a class, the base class's first. A property
// that a class declares again under an inherited name replaces the
// inherited one in its place.
class ClassInfo {
public:
    ClassInfo(std::string_view Name, const ClassInfo* Parent, std::vector<PropInfo> Own);
    ClassInfo(const ClassInfo&) = delete;
    ClassInfo& operator=(const ClassInfo&) = delete;

    std::string_view Name() const { return name_; }
    const ClassInfo* Parent() const { return parent_; }
    const std::vector<PropInfo>& Properties() const { return properties_; }
    // Ignoring letter case; nullptr when the class has no such property.
    const PropInfo* FindProperty(std::string_view Name) const;
    bool InheritsFrom(const ClassInfo& Other) const;

private:
    std::string name_;
    const ClassInfo* parent_;
    std::vector<PropInfo> properties_;
    std::unordered_map<std::string, std::size_t> index_;
};

// ---- Options of Prop() ----

struct Default {
    template <class T>
    constexpr Default(T value) {
        if constexpr (std::is_floating_point_v<T>) {
            Real = static_cast<double>(value);
            IsReal = true;
        } else if constexpr (requires { value.Bits(); }) {
            Ordinal = value.Bits();
        } else {
            Ordinal = static_cast<std::int64_t>(value);
        }
    }
    std::int64_t Ordinal = 0;
    double Real = 0;
    bool IsReal = false;
};

struct NotStoredTag {};
inline constexpr NotStoredTag NotStored{};
struct LegacyTag {};
inline constexpr LegacyTag Legacy{};
struct NoAssignTag {};
inline constexpr NoAssignTag NoAssign{};
struct ReadOnlyTag {};
inline constexpr ReadOnlyTag ReadOnly{};

struct Range {
    std::int64_t Min;
    std::int64_t Max;
};

// A predicate over the object: a const member function returning bool or a
// callable taking the object.
template <class F>
struct StoredIf {
    constexpr explicit StoredIf(F predicate) : Predicate(std::move(predicate)) {}
    F Predicate;
};
template <class F>
StoredIf(F) -> StoredIf<F>;

namespace detail {

template <class T>
struct IsSet : std::false_type {};
template <class E>
struct IsSet<TSet<E>> : std::true_type {
    using Enum = E;
};

template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {
    using Element = T;
};

template <class E>
concept NamedEnum = std::is_enum_v<E> && !std::is_same_v<E, TColor> && requires(E e) {
    { EnumNames(e) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <class V>
constexpr PropKind ScalarKind() {
    if constexpr (std::is_same_v<V, bool>)
        return PropKind::Boolean;
    else if constexpr (std::is_same_v<V, char16_t>)
        return PropKind::Char;
    else if constexpr (std::is_same_v<V, TColor>)
        return PropKind::Color;
    else if constexpr (NamedEnum<V>)
        return PropKind::Enumeration;
    else if constexpr (IsSet<V>::value)
        return PropKind::Set;
    else if constexpr (std::is_integral_v<V>)
        return PropKind::Integer;
    else if constexpr (std::is_floating_point_v<V>)
        return PropKind::Float;
    else if constexpr (std::is_same_v<V, std::string>)
        return PropKind::String;
    else if constexpr (std::is_same_v<V, std::vector<std::string>>)
        return PropKind::StringList;
    else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>)
        return PropKind::Binary;
    else
        static_assert(sizeof(V) == 0, "this type cannot be a published property; an "
                                      "enumeration needs an EnumNames overload");
}

template <class C>
const C& As(const TPersistent& object) {
    return static_cast<const C&>(object);
}
template <class C>
C& As(TPersistent& object) {
    return static_cast<C&>(object);
}

// Fills the accessors of a scalar property from typed ones.
template <class C, class V, class Get, class Set>
void BindScalar(PropInfo& p, Get get, Set set, bool hasSetter) {
    constexpr PropKind kind = ScalarKind<V>();
    p.Kind = kind;
    if constexpr (kind == PropKind::Enumeration) {
        p.Names = EnumNames(V{});
    } else if constexpr (kind == PropKind::Set) {
        p.Names = EnumNames(typename IsSet<V>::Enum{});
    } else if constexpr (kind == PropKind::Integer) {
        p.Min = std::numeric_limits<V>::min();
        p.Max = static_cast<std::int64_t>(std::min<std::uint64_t>(
            std::numeric_limits<V>::max(), std::numeric_limits<std::int64_t>::max()));
    }
    if constexpr (IsOrdinalKind(kind)) {
        p.GetOrdinal = [get](const TPersistent& o) -> std::int64_t {
            V v = get(As<C>(o));
            if constexpr (kind == PropKind::Set)
                return v.Bits();
            else
                return static_cast<std::int64_t>(v);
        };
        if (hasSetter)
            p.SetOrdinal = [set](TPersistent& o, std::int64_t value) {
                if constexpr (kind == PropKind::Set)
                    set(As<C>(o), V::FromBits(static_cast<std::uint32_t>(value)));
                else
                    set(As<C>(o), static_cast<V>(value));
            };
    } else if constexpr (kind == PropKind::Float) {
        p.GetFloat = [get](const TPersistent& o) { return static_cast<double>(get(As<C>(o))); };
        if (hasSetter)
            p.SetFloat = [set](TPersistent& o, double v) { set(As<C>(o), static_cast<V>(v)); };
    } else if constexpr (kind == PropKind::String) {
        p.GetString = [get](const TPersistent& o) { return std::string(get(As<C>(o))); };
        if (hasSetter)
            p.SetString = [set](TPersistent& o, std::string v) { set(As<C>(o), std::move(v)); };
    } else if constexpr (kind == PropKind::Binary) {
        p.GetString = [get](const TPersistent& o) {
            const std::vector<std::uint8_t>& bytes = get(As<C>(o));
            return std::string(bytes.begin(), bytes.end());
        };
        if (hasSetter)
            p.SetString = [set](TPersistent& o, std::string v) {
                set(As<C>(o), std::vector<std::uint8_t>(v.begin(), v.end()));
            };
    } else if constexpr (kind == PropKind::StringList) {
        p.GetStrings = [get](const TPersistent& o) {
            return std::vector<std::string>(get(As<C>(o)));
        };
        if (hasSetter)
            p.SetStrings = [set](TPersistent& o, std::vector<std::string> v) {
                set(As<C>(o), std::move(v));
            };
    }
}

template <class T>
constexpr bool IsPersistentObject = std::is_base_of_v<TPersistent, T>;

template <class T>
void BindObject(PropInfo& p) {
    p.Kind = std::is_base_of_v<TCollection, T> ? PropKind::Collection : PropKind::Object;
}

template <class C, class Option>
void ApplyOption(PropInfo& p, const Option& option) {
    if constexpr (std::is_same_v<Option, Default>) {
        if (option.IsReal)
            p.FloatDefault = option.Real;
        else
            p.OrdinalDefault = option.Ordinal;
    } else if constexpr (std::is_same_v<Option, NotStoredTag>) {
        p.NeverStored = true;
    } else if constexpr (std::is_same_v<Option, LegacyTag>) {
        p.NeverStored = true;
        p.Assignable = false;
    } else if constexpr (std::is_same_v<Option, NoAssignTag>) {
        p.Assignable = false;
    } else if constexpr (std::is_same_v<Option, ReadOnlyTag>) {
        p.ReadOnly = true;
    } else if constexpr (std::is_same_v<Option, Range>) {
        p.Min = option.Min;
        p.Max = option.Max;
    } else if constexpr (requires { option.Predicate; }) {
        auto predicate = option.Predicate;
        p.StoredPredicate = [predicate](const TPersistent& o) {
            return static_cast<bool>(std::invoke(predicate, As<C>(o)));
        };
    } else {
        static_assert(sizeof(Option) == 0, "unknown option of Prop()");
    }
}

template <class T>
concept PropOption = !std::is_member_pointer_v<std::decay_t<T>>;

} // namespace detail

// A property backed by a data member, or by a getter alone (read-only).
template <class C, class M, detail::PropOption... Options>
PropInfo Prop(std::string_view Name, M C::*Member, const Options&... options) {
    PropInfo p;
    p.Name = std::string(Name);
    if constexpr (std::is_function_v<M>) {
        // A getter: R (C::*)() const.
        using R = std::invoke_result_t<M C::*, const C&>;
        using V = std::remove_cvref_t<R>;
        if constexpr (std::is_pointer_v<V> &&
                      detail::IsPersistentObject<std::remove_pointer_t<V>>) {
            detail::BindObject<std::remove_pointer_t<V>>(p);
            p.GetObject = [Member](const TPersistent& o) -> TPersistent* {
                return std::invoke(Member, detail::As<C>(o));
            };
        } else {
            detail::BindScalar<C, V>(
                p, [Member](const C& c) -> V { return std::invoke(Member, c); }, [](C&, V) {},
                false);
        }
    } else if constexpr (detail::IsPersistentObject<M>) {
        detail::BindObject<M>(p);
        p.GetObject = [Member](const TPersistent& o) -> TPersistent* {
            return const_cast<M*>(&(detail::As<C>(o).*Member));
        };
    } else if constexpr (detail::IsUniquePtr<M>::value) {
        using T = typename detail::IsUniquePtr<M>::Element;
        static_assert(detail::IsPersistentObject<T>, "a unique_ptr property holds a TPersistent");
        detail::BindObject<T>(p);
        p.GetObject = [Member](const TPersistent& o) -> TPersistent* {
            return (detail::As<C>(o).*Member).get();
        };
    } else {
        detail::BindScalar<C, M>(
            p, [Member](const C& c) -> const M& { return c.*Member; },
            [Member](C& c, M v) { c.*Member = std::move(v); }, true);
    }
    (detail::ApplyOption<C>(p, options), ...);
    return p;
}

// A property backed by a getter and a setter member function.
template <class C, class G, class S, detail::PropOption... Options>
requires std::is_function_v<G> && std::is_member_function_pointer_v<S>
    PropInfo Prop(std::string_view Name, G C::*Getter, S Setter, const Options&... options) {
    using V = std::remove_cvref_t<std::invoke_result_t<G C::*, const C&>>;
    PropInfo p;
    p.Name = std::string(Name);
    detail::BindScalar<C, V>(
        p, [Getter](const C& c) -> V { return std::invoke(Getter, c); },
        [Setter](C& c, V v) { std::invoke(Setter, c, std::move(v)); }, true);
    (detail::ApplyOption<C>(p, options), ...);
    return p;
}

} // namespace ferro
