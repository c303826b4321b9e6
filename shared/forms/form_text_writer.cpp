/*
 * Turns a component tree into form-file text lines. ComponentToStrings drives a Writer, which
 * writes an object header, walks the class's properties through WriteProperties and then recurses
 * into the children. Each property kind has its own writer, and all of them append through Line
 * into the one shared vector. Texts go through ToUnits, StringPieces and EncodeUnits, so long
 * values are split by UTF-16 code units, while ordinal values are named through OrdinalText. The
 * closing brackets of lists, collections and binary data are added to the last line already
 * written, so each of those writers must finish its own lines first.
 */
#include "shared/forms/form_text_writer.h"

#include "shared/text/unicode_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace ferro {

namespace {

// Code units of text per line piece, and bytes of binary data per line.
constexpr std::size_t kStringPiece = 64;
constexpr std::size_t kBinaryPerLine = 32;
// Nested objects deeper than this mean a class whose object property leads
// back to itself.
constexpr int kMaxObjectNesting = 32;

// Widens pure ASCII byte by byte and hands any byte at or above 0x80 to the UTF-8 converter, so
// both paths give UTF-16 code units.
std::u16string ToUnits(std::string_view text) {
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii)
        return Utf8ToUtf16(text);
    return std::u16string(text.begin(), text.end());
}

// One piece of text in the text form: quoted runs and #n codes.
std::string EncodeUnits(std::u16string_view units) {
    if (units.empty())
        return "''";
    std::string out;
    bool quoted = false;
    for (char16_t u : units) {
        // Only 32..126 go inside quotes, and a quote is doubled; every other unit leaves the
        // quotes as #n. For example, "tab\t" gives 'tab'#9.
        if (u >= 32 && u < 127) {
            if (!quoted) {
                out += '\'';
                quoted = true;
            }
            if (u == u'\'')
                out += '\'';
            out += static_cast<char>(u);
        } else {
            if (quoted) {
                out += '\'';
                quoted = false;
            }
            out += '#';
            out += std::to_string(static_cast<unsigned>(u));
        }
    }
    // Closes a run that reaches the end of the text, so the result is never left with an open
    // quote.
    if (quoted)
        out += '\'';
    return out;
}

// The text split into encoded pieces of at most kStringPiece code units; a
// surrogate pair stays in one piece.
std::vector<std::string> StringPieces(std::string_view text) {
    std::u16string units = ToUnits(text);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // A do-while so that an empty text still yields one piece, "''", and WriteString always has a
    // piece to write.
    do {
        std::size_t length = std::min(kStringPiece, units.size() - start);
        // When a piece would end on a high surrogate (D800..DBFF) and more units follow, it is cut
        // one unit shorter. For 63 'x' plus one pair (65 units), the first piece takes 63 units
        // and the pair goes to the next. The length > 1 check keeps each piece at least one unit
        // long, so start always advances.
        if (start + length < units.size() && length > 1 && units[start + length - 1] >= 0xD800 &&
            units[start + length - 1] < 0xDC00)
            --length;
        pieces.push_back(EncodeUnits(std::u16string_view(units).substr(start, length)));
        start += length;
    } while (start < units.size());
    return pieces;
}

std::string OrdinalText(const PropInfo& p, std::int64_t value) {
    switch (p.Kind) {
    case PropKind::Boolean:
        return value != 0 ? "True" : "False";
    case PropKind::Enumeration:
        // Values outside the name table, negative ones included, fall back to their decimal
        // number.
        if (value >= 0 && static_cast<std::uint64_t>(value) < p.Names.size())
            return std::string(p.Names[static_cast<std::size_t>(value)]);
        return std::to_string(value);
    case PropKind::Set: {
        std::string out = "[";
        // Lists the names of the set bits in bit order, checking at most 32 bits and no more than
        // there are names. For example, value 5 with names fsBold, fsItalic, fsUnderline gives
        // [fsBold, fsUnderline].
        for (std::size_t i = 0; i < p.Names.size() && i < 32; ++i) {
            if (((static_cast<std::uint64_t>(value) >> i) & 1u) == 0)
                continue;
            // A size above 1 means a name already follows the "[", so a separator is needed.
            if (out.size() > 1)
                out += ", ";
            out += p.Names[i];
        }
        return out + "]";
    }
    case PropKind::Char:
        return EncodeUnits(std::u16string(1, static_cast<char16_t>(value)));
    case PropKind::Color: {
        // Only the low 32 bits are kept; a colour without an identifier is written as that signed
        // number.
        TColor color = static_cast<TColor>(static_cast<std::int32_t>(value));
        if (auto name = ColorToIdent(color))
            return std::string(*name);
        return std::to_string(static_cast<std::int32_t>(value));
    }
    default:
        return std::to_string(value);
    }
}

// Holds a reference to the caller's vector and appends to it; it owns no lines of its own.
class Writer {
public:
    explicit Writer(std::vector<std::string>& lines) : lines_(lines) {}

    void WriteComponent(const TComponent& component, std::size_t indent) {
        std::string head(indent, ' ');
        head += "object ";
        if (!component.Name().empty()) {
            head += component.Name();
            head += ": ";
        }
        head += component.ClassName();
        lines_.push_back(std::move(head));
        // Properties come before children, and both are indented two spaces further than the
        // header.
        WriteProperties(component, "", indent + 2, 0);
        component.GetChildren([&](TComponent& child) { WriteComponent(child, indent + 2); });
        lines_.push_back(std::string(indent, ' ') + "end");
    }

private:
    void WriteProperties(const TPersistent& object, const std::string& prefix, std::size_t indent,
                         int nesting) {
        // Nesting counts object properties and collection items from the component down. A depth
        // past kMaxObjectNesting throws instead of recursing without end.
        if (nesting > kMaxObjectNesting)
            throw std::logic_error("Nested object properties of " +
                                   std::string(object.ClassName()) + " do not end");
        for (const PropInfo& p : object.ClassType().Properties()) {
            if (!p.IsStored(object))
                continue;
            std::string name = prefix + p.Name;
            switch (p.Kind) {
            case PropKind::Object:
                // An object property writes no line of its own; its properties are flattened under
                // "Name." at the same indent.
                WriteProperties(*p.GetObject(object), name + ".", indent, nesting + 1);
                break;
            case PropKind::Collection:
                // Passes the current depth; WriteCollection adds one for each item's properties.
                WriteCollection(static_cast<const TCollection&>(*p.GetObject(object)), name, indent,
                                nesting);
                break;
            case PropKind::StringList:
                WriteStringList(p.GetStrings(object), name, indent);
                break;
            case PropKind::Binary:
                WriteBinary(p.GetString(object), name, indent);
                break;
            case PropKind::String:
                WriteString(p.GetString(object), name, indent);
                break;
            case PropKind::Float:
                Line(indent, name + " = " + FormTextFloat(p.GetFloat(object)));
                break;
            default:
                Line(indent, name + " = " + OrdinalText(p, p.GetOrdinal(object)));
                break;
            }
        }
    }

    void WriteString(const std::string& value, const std::string& name, std::size_t indent) {
        std::vector<std::string> pieces = StringPieces(value);
        // A single piece stays on the name's line. Otherwise each piece gets its own line two
        // spaces in, and every piece but the last ends in " +".
        if (pieces.size() == 1) {
            Line(indent, name + " = " + pieces.front());
            return;
        }
        Line(indent, name + " =");
        for (std::size_t i = 0; i < pieces.size(); ++i)
            Line(indent + 2, pieces[i] + (i + 1 < pieces.size() ? " +" : ""));
    }

    void WriteStringList(const std::vector<std::string>& strings, const std::string& name,
                         std::size_t indent) {
        Line(indent, name + ".Strings = (");
        // Pieces of one string are joined by " +", but separate strings are not, so each string
        // starts a new run of lines.
        for (const std::string& s : strings) {
            std::vector<std::string> pieces = StringPieces(s);
            for (std::size_t i = 0; i < pieces.size(); ++i)
                Line(indent + 2, pieces[i] + (i + 1 < pieces.size() ? " +" : ""));
        }
        // The ')' goes on the last line written; with no strings that is the header, which gives
        // "Strings = ()".
        lines_.back() += ')';
    }

    void WriteCollection(const TCollection& collection, const std::string& name, std::size_t indent,
                         int nesting) {
        if (collection.Count() == 0) {
            Line(indent, name + " = <>");
            return;
        }
        Line(indent, name + " = <");
        for (int i = 0; i < collection.Count(); ++i) {
            Line(indent + 2, "item");
            WriteProperties(collection.Items(i), "", indent + 4, nesting + 1);
            Line(indent + 2, "end");
        }
        // The '>' closes on the last item's "end" line.
        lines_.back() += '>';
    }

    void WriteBinary(const std::string& bytes, const std::string& name, std::size_t indent) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        Line(indent, name + " = {");
        // Writes 32 bytes, that is 64 upper-case hex digits, per line. For example, bytes 00 1F FF
        // give "001FFF". With no bytes, the '}' below lands on the header as "{}".
        for (std::size_t start = 0; start < bytes.size(); start += kBinaryPerLine) {
            std::string hex;
            for (std::size_t i = start; i < bytes.size() && i < start + kBinaryPerLine; ++i) {
                unsigned char b = static_cast<unsigned char>(bytes[i]);
                hex += kHex[b >> 4];
                hex += kHex[b & 15];
            }
            Line(indent + 2, hex);
        }
        lines_.back() += '}';
    }

    void Line(std::size_t indent, std::string text) {
        std::string line(indent, ' ');
        line += text;
        lines_.push_back(std::move(line));
    }

    std::vector<std::string>& lines_;
};

} // namespace

// The same encoding as a property text, but never split into pieces.
std::string FormTextQuote(std::string_view Utf8Text) {
    return EncodeUnits(ToUnits(Utf8Text));
}

std::string FormTextFloat(double Value) {
    if (std::isnan(Value))
        return "NAN";
    if (std::isinf(Value))
        return Value < 0 ? "-INF" : "INF";
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double.
    // If it fails, the text is left empty.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // The exponent letter is made upper-case, so 1e21 becomes "1E+21".
    for (char& c : text)
        if (c == 'e')
            c = 'E';
    return text;
}

bool ComponentToStrings(const TComponent& Instance, std::vector<std::string>& Strings) {
    // Writes into a local vector and moves it only after success, so a nesting error leaves
    // Strings untouched. The function either returns true or throws.
    std::vector<std::string> lines;
    Writer(lines).WriteComponent(Instance, 0);
    Strings = std::move(lines);
    return true;
}

} // namespace ferro
