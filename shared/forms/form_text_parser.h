#pragma once

// The form-file text parsed into a tree, before anything is applied to
// objects: objects with their properties and children, values of every
// kind. Names and plain strings point into the parsed text, which must
// outlive the tree.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ferro::form_text {

struct ItemNode;

struct ValueExtra;

// One value of the tree. The node is kept small, as a large text has one per
// property: names and identifiers point into the text (which outlives the
// tree), and the parts of the rarer kinds live in `extra`.
struct ValueNode {
    enum class Kind { Integer, Float, String, Ident, Set, List, Collection, Binary };
    Kind kind = Kind::Integer;
    int line = 0;
    bool hex = false;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view ident; // Ident (dotted); String when plain
    bool plain = false;     // a String held in `ident`: one quoted run of ASCII
    std::unique_ptr<ValueExtra> extra;

    ValueExtra& Extra();
    const std::vector<std::string>& names() const; // Set
    const std::vector<ValueNode>& list() const;    // List
    const std::vector<ItemNode>& items() const;    // Collection
    const std::string& bytes() const;              // Binary
    const std::u16string& text() const;            // a String that is not plain
};

struct PropertyNode {
    std::string_view name; // dotted path
    ValueNode value;
    int line = 0;
};

struct ItemNode {
    std::vector<PropertyNode> properties;
    int line = 0;
};

struct ValueExtra {
    std::u16string text;
    std::string bytes;
    std::vector<std::string> names;
    std::vector<ValueNode> list;
    std::vector<ItemNode> items;
};

struct ObjectNode {
    std::string_view name;
    std::string_view className;
    int line = 0;
    std::vector<PropertyNode> properties;
    std::vector<ObjectNode> children;
};

// The whole text as a tree; throws EParserError "Line n: ..." for text
// that is not form-file text or nests objects deeper than maxDepth.
ObjectNode ParseFormText(std::string_view text, int maxDepth);

} // namespace ferro::form_text
