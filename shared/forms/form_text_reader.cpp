/*
 * Reads form-file text into existing components in two stages. ReadRootComponent joins the lines,
 * checks the size limit and has ParseFormText build the whole tree, and only after that does an
 * Applier walk the tree. Applier sets each property through its dotted path, finds or creates each
 * child block and recurses into it. Every problem becomes a "Line n: Error reading path: what"
 * message for TFormReader::Error. The hook's answer decides whether the cause is skipped or
 * EReadError is raised, so one bad property or block stops the rest only when the hook asks for
 * it.
 */
#include "shared/forms/form_text_reader.h"

#include "shared/forms/form_text_parser.h"
#include "shared/text/ascii.h"
#include "shared/text/string_utils.h"
#include "shared/text/unicode_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace ferro {

namespace {

using form_text::ItemNode;
using form_text::ObjectNode;
using form_text::PropertyNode;
using form_text::ValueNode;

// ---- Applying the tree to the objects ----

std::vector<std::string_view> SplitPath(std::string_view path) {
    // Splits a dotted path at every dot, with the parts viewing the path's own text; e.g.
    // "Font.Size" gives "Font" and "Size", a path without a dot gives one part, and a doubled dot
    // gives an empty part.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = path.find('.', start);
        // Once no dot remains, npos as the length takes the rest of the path.
        parts.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// The message for a value of the wrong kind; SetValue also returns it as its problem text.
const char* kInvalidValue = "Invalid property value";

// The UTF-8 text of a String value.
std::string TextOf(const ValueNode& v) {
    // A plain string already sits in the parsed text as ASCII and is copied as it stands; any
    // other string is converted from its UTF-16 form.
    return v.plain ? std::string(v.ident) : Utf16ToUtf8(v.text());
}

// The property being read, for messages (built only when one is needed).
struct Where {
    // Where keeps a reference to the owner path, so it must not outlive that string; Path and the
    // full message are built only when called, so properties that set without error pay for no
    // string joins.
    const std::string& owner;
    std::string_view name;
    std::string Path() const { return owner + "." + std::string(name); }
    std::string operator()(const std::string& what) const {
        return "Error reading " + Path() + ": " + what;
    }
};

// Applies a parsed tree to components; it holds only references to the reader and the registry and
// is used for one ReadRootComponent call.
class Applier {
public:
    Applier(TFormReader& reader, const ClassRegistry& registry)
        : reader_(reader), registry_(registry) {}

    void ApplyRoot(const ObjectNode& node, TComponent& root) {
        // An unnamed root is named in messages by its class name.
        std::string path(node.name.empty() ? node.className : node.name);
        // The name is set only when the text gives one that differs; an empty name in the text
        // leaves the root's name as it is.
        if (!node.name.empty() && node.name != root.Name()) {
            try {
                root.SetName(node.name);
            } catch (const EReadError&) {
                // EReadError is rethrown before the general catch, so a raise decided by the hook
                // passes through instead of being reported a second time.
                throw;
            } catch (const std::exception& e) {
                Report(node.line, "Error reading " + path + ": " + e.what());
            }
        }
        // Even when the name cannot be set, the root's properties and children are still applied.
        ApplyComponent(node, root, path);
    }

private:
    void Report(int line, const std::string& message) {
        std::string full = "Line " + std::to_string(line) + ": " + message;
        // A false answer from the hook ends reading with EReadError; a true one returns, and the
        // caller then skips what failed.
        if (!reader_.Error(full))
            throw EReadError(full);
    }

    void ApplyComponent(const ObjectNode& node, TComponent& component, const std::string& path) {
        // Properties are applied first and in text order; the parser rejects properties that come
        // after nested objects.
        for (const PropertyNode& p : node.properties)
            ApplyProperty(component, p, path);
        if (node.children.empty())
            return;
        // The parent's named children are indexed once by IdentKey, so each child block finds its
        // component without a scan; unnamed children are never in the map and cannot be found.
        std::unordered_map<std::string, TComponent*> byName;
        component.GetChildren([&](TComponent& c) {
            if (!c.Name().empty())
                byName.emplace(IdentKey(c.Name()), &c);
        });
        for (const ObjectNode& child : node.children) {
            std::string childPath(child.name.empty() ? child.className : child.name);
            // Child messages name the child by its own name or class, not by the parent's path.
            std::string where = "Error reading " + childPath + ": ";
            const RegisteredClass* cls = registry_.FindClass(child.className);
            // An unknown class skips the whole block, nested blocks included, because the loop
            // continues before the recursion.
            if (cls == nullptr) {
                Report(child.line, where + "Class " + std::string(child.className) + " not found");
                continue;
            }
            TComponent* target = nullptr;
            // An unnamed block never matches an existing child and always creates a new one.
            std::string key = child.name.empty() ? std::string() : IdentKey(child.name);
            if (!key.empty()) {
                auto found = byName.find(key);
                if (found != byName.end())
                    target = found->second;
            }
            if (target != nullptr) {
                // The class info is compared by address, so a found child of another class is
                // reported and its block skipped.
                if (&target->ClassType() != cls->Info) {
                    Report(child.line, where + "Component " + std::string(child.name) + " is a " +
                                           std::string(target->ClassName()) + ", not a " +
                                           std::string(cls->Name));
                    continue;
                }
            } else {
                try {
                    std::unique_ptr<TComponent> created = cls->Create();
                    // The name is set before adoption; a name that throws is reported, the block
                    // is skipped, and the unadopted component goes with its unique_ptr.
                    created->SetName(child.name);
                    target = component.AdoptChild(std::move(created));
                } catch (const EReadError&) {
                    throw;
                } catch (const std::exception& e) {
                    Report(child.line, where + e.what());
                    continue;
                }
                // A null result from AdoptChild means the parent does not hold this class, so the
                // block and everything nested in it are skipped.
                if (target == nullptr) {
                    Report(child.line, where + "Class " + std::string(cls->Name) +
                                           " cannot be placed in " +
                                           std::string(component.ClassName()));
                    continue;
                }
                // A created child joins the map, so a later block with the same key, e.g. "added"
                // after "Added", is applied to it instead of creating a second child.
                if (!key.empty())
                    byName.emplace(std::move(key), target);
            }
            // The recursion passes the child's own path, so nested messages name the child rather
            // than the full chain.
            ApplyComponent(child, *target, childPath);
        }
    }

    void ApplyProperty(TPersistent& object, const PropertyNode& node, const std::string& owner) {
        const Where where{owner, node.name};
        // The dotted path is walked one part at a time: every part but the last must be an object
        // property whose object is present, and the last part takes the value.
        std::vector<std::string_view> parts = SplitPath(node.name);
        TPersistent* current = &object;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const PropInfo* p = current->ClassType().FindProperty(parts[i]);
            if (p == nullptr) {
                Report(node.line, where("Property " + std::string(parts[i]) + " does not exist"));
                return;
            }
            if (i + 1 == parts.size()) {
                ApplyValue(*current, *p, node.value, where);
                return;
            }
            // A string list is addressed as "Lines.Strings": the "Strings" part is not looked up,
            // and the list property itself takes the value.
            if (p->Kind == PropKind::StringList && i + 2 == parts.size() &&
                SameAsciiText(parts[i + 1], "Strings")) {
                ApplyValue(*current, *p, node.value, where);
                return;
            }
            // A part that is not an object property, or whose object is null, cannot lead further,
            // so the message names the next part; e.g. "Title.Sub" reports Sub.
            TPersistent* next = p->Kind == PropKind::Object ? p->GetObject(*current) : nullptr;
            if (next == nullptr) {
                Report(node.line,
                       where("Property " + std::string(parts[i + 1]) + " does not exist"));
                return;
            }
            current = next;
        }
    }

    void ApplyValue(TPersistent& object, const PropInfo& p, const ValueNode& v,
                    const Where& where) {
        // An object property takes no value of its own; only its dotted sub-properties can be set.
        if (p.Kind == PropKind::Object) {
            Report(v.line, where(kInvalidValue));
            return;
        }
        // A collection is filled in place through its object, so a null object counts as read-only
        // even on a writable property.
        if (!p.Writable() || (p.Kind == PropKind::Collection && p.GetObject(object) == nullptr)) {
            Report(v.line, where("Property " + p.Name + " is read-only"));
            return;
        }
        try {
            // Value problems come back as text and setter failures as exceptions; both end in one
            // report at the value's line.
            std::string problem = SetValue(object, p, v, where);
            if (!problem.empty())
                Report(v.line, where(problem));
        } catch (const EReadError&) {
            throw;
        } catch (const std::exception& e) {
            Report(v.line, where(e.what()));
        }
    }

    // Sets the value; returns the problem, or "" when it is set.
    std::string SetValue(TPersistent& object, const PropInfo& p, const ValueNode& v,
                         const Where& where) {
        using K = ValueNode::Kind;
        switch (p.Kind) {
        case PropKind::Integer: {
            if (v.kind != K::Integer)
                return kInvalidValue;
            std::int64_t value = v.integer;
            // Eight hexadecimal digits give the 32 bits of a 32-bit property.
            if (v.hex && p.Min == std::numeric_limits<std::int32_t>::min() &&
                p.Max == std::numeric_limits<std::int32_t>::max() && value > p.Max &&
                value <= 0xFFFFFFFFll)
                value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
            // E.g. $FFFFFFFF arrives as 4294967295, hex and above the int32 maximum, and becomes
            // -1 above; decimal 3000000000 is not hex, stays as it is and fails this check.
            if (value < p.Min || value > p.Max)
                return std::to_string(value) + " is not within the range of " + p.Name + " (" +
                       std::to_string(p.Min) + " to " + std::to_string(p.Max) + ")";
            p.SetOrdinal(object, value);
            return {};
        }
        case PropKind::Boolean:
            // Only the identifiers True and False are accepted, compared by SameAsciiText; a
            // number is refused.
            if (v.kind == K::Ident &&
                (SameAsciiText(v.ident, "True") || SameAsciiText(v.ident, "False"))) {
                p.SetOrdinal(object, SameAsciiText(v.ident, "True") ? 1 : 0);
                return {};
            }
            return kInvalidValue;
        case PropKind::Enumeration:
            // The ordinal stored is the index of the matching name in p.Names.
            if (v.kind == K::Ident)
                for (std::size_t i = 0; i < p.Names.size(); ++i)
                    if (SameAsciiText(p.Names[i], v.ident)) {
                        p.SetOrdinal(object, static_cast<std::int64_t>(i));
                        return {};
                    }
            return kInvalidValue;
        case PropKind::Set: {
            if (v.kind != K::Set)
                return kInvalidValue;
            // Bit i stands for p.Names[i], and only the first 32 names can be set. An unknown
            // element, or one past those 32, rejects the whole set, while an empty set stores 0.
            std::uint32_t bits = 0;
            for (const std::string& name : v.names()) {
                std::size_t i = 0;
                while (i < p.Names.size() && i < 32 && !SameAsciiText(p.Names[i], name))
                    ++i;
                if (i == p.Names.size() || i == 32)
                    return "Invalid set element " + name;
                bits |= 1u << i;
            }
            p.SetOrdinal(object, bits);
            return {};
        }
        case PropKind::Char:
            if (v.kind != K::String)
                return kInvalidValue;
            // In both forms the string must hold exactly one character: a plain one stores its
            // single byte, any other its single UTF-16 unit.
            if (v.plain) {
                if (v.ident.size() != 1)
                    return kInvalidValue;
                p.SetOrdinal(object, static_cast<unsigned char>(v.ident[0]));
                return {};
            }
            if (v.text().size() != 1)
                return kInvalidValue;
            p.SetOrdinal(object, v.text()[0]);
            return {};
        case PropKind::Color:
            if (v.kind == K::Ident) {
                // An identifier is looked up as a colour name, and an unknown name gets its own
                // message.
                std::optional<TColor> color = IdentToColor(v.ident);
                if (!color)
                    return "Invalid colour " + std::string(v.ident);
                p.SetOrdinal(object, *color);
                return {};
            }
            // Integers from the int32 minimum up to 0xFFFFFFFF are taken, and those above the
            // int32 maximum become their 32-bit pattern, e.g. 4294967295 stores -1.
            if (v.kind == K::Integer && v.integer >= std::numeric_limits<std::int32_t>::min() &&
                v.integer <= 0xFFFFFFFFll) {
                p.SetOrdinal(object,
                             static_cast<std::int32_t>(static_cast<std::uint32_t>(v.integer)));
                return {};
            }
            return kInvalidValue;
        case PropKind::Float:
            // A float property takes a float, an integer, or the identifiers INF and NAN.
            if (v.kind == K::Float)
                p.SetFloat(object, v.real);
            else if (v.kind == K::Integer)
                p.SetFloat(object, static_cast<double>(v.integer));
            else if (v.kind == K::Ident && SameAsciiText(v.ident, "INF"))
                p.SetFloat(object, std::numeric_limits<double>::infinity());
            else if (v.kind == K::Ident && SameAsciiText(v.ident, "NAN"))
                p.SetFloat(object, std::numeric_limits<double>::quiet_NaN());
            else
                return kInvalidValue;
            return {};
        case PropKind::String:
            if (v.kind != K::String)
                return kInvalidValue;
            p.SetString(object, TextOf(v));
            return {};
        case PropKind::StringList: {
            // Every element must be a string; one element of another kind rejects the whole list
            // and leaves the property unset.
            if (v.kind != K::List)
                return kInvalidValue;
            std::vector<std::string> lines;
            lines.reserve(v.list().size());
            for (const ValueNode& item : v.list()) {
                if (item.kind != K::String)
                    return kInvalidValue;
                lines.push_back(TextOf(item));
            }
            p.SetStrings(object, std::move(lines));
            return {};
        }
        case PropKind::Binary:
            if (v.kind != K::Binary)
                return kInvalidValue;
            // Binary data is stored through SetString as a string of bytes.
            p.SetString(object, v.bytes());
            return {};
        case PropKind::Collection: {
            if (v.kind != K::Collection)
                return kInvalidValue;
            // ApplyValue has already refused a null collection object, so this dereference has an
            // object.
            auto& collection = static_cast<TCollection&>(*p.GetObject(object));
            // The old items are cleared first, so the text replaces the collection instead of
            // adding to it.
            collection.Clear();
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                TCollectionItem& item = collection.Add();
                // Item messages carry the index, e.g. Root1.Items[0]; an error in one item's
                // property is reported and the other properties and items still apply.
                std::string itemPath = where.Path() + "[" + std::to_string(i) + "]";
                for (const PropertyNode& property : v.items()[i].properties)
                    ApplyProperty(item, property, itemPath);
            }
            return {};
        }
        case PropKind::Object:
            // Object properties are refused in ApplyValue before reaching here; the return after
            // the switch also covers any kind not named in it.
            break;
        }
        return kInvalidValue;
    }

    TFormReader& reader_;
    const ClassRegistry& registry_;
};

} // namespace

TFormReader::TFormReader(const ClassRegistry& Registry, ReadErrorHandler OnError,
                         FormTextLimits Limits)
    : registry_(Registry), onError_(std::move(OnError)), limits_(Limits) {}

bool TFormReader::Error(const std::string& Message) {
    // With no handler every error is skipped.
    return onError_ ? onError_(Message) : true;
}

void TFormReader::ReadRootComponent(TComponent& Root, const std::vector<std::string>& Lines) {
    // Each line counts with one line end, and the limit is checked after every line. E.g. with a
    // 100-byte limit, "object A: TTestRoot" counts 20, then 100 spaces reach 121 and raise before
    // anything is joined.
    std::size_t total = 0;
    for (const std::string& line : Lines) {
        total += line.size() + 1;
        if (total > limits_.MaxTextBytes)
            throw EParserError("The text is larger than " + std::to_string(limits_.MaxTextBytes) +
                               " bytes");
    }
    // Lines are joined with '\n' between them and none after the last, so the reserve is one byte
    // more than needed.
    std::string text;
    text.reserve(total);
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += Lines[i];
    }
    // The whole text is parsed before anything is applied, so a parser error leaves every
    // component unchanged.
    ObjectNode root = form_text::ParseFormText(text, limits_.MaxDepth);
    Applier(*this, registry_).ApplyRoot(root, Root);
}

bool StringsToComponent(TComponent& Root, const std::vector<std::string>& Strings,
                        const ClassRegistry& Registry, const ReadErrorHandler& OnError) {
    // Each reading error is either skipped by the handler or raised out of this call, so when the
    // call returns the result is true.
    TFormReader(Registry, OnError).ReadRootComponent(Root, Strings);
    return true;
}

} // namespace ferro
