#pragma once

// Helpers of the action tests: a form-text app made of action blocks, its
// conversion to the lines of the section "Action", and the reading of one
// such line back into a new action.

#include "appmodel/file/form_conversion.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"
#include "shared/forms/form_text_reader.h"
#include "shared/forms/form_text_writer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ferro::test {

using Lines = std::vector<std::string>;

// One object block of class ClassName with the given property lines
// ("Name = value"), indented as the actions container holds it.
inline Lines ActionBlock(const std::string& ClassName, const Lines& Properties) {
    Lines block = {"    object " + ClassName};
    for (const std::string& property : Properties)
        block.push_back("      " + property);
    block.push_back("    end");
    return block;
}

// A form-text app: Settings (property lines of the file) and the action
// blocks in its actions container.
inline Lines FormApp(const std::vector<Lines>& Blocks, const Lines& Settings = {}) {
    Lines text = {"object TKestrumFile"};
    for (const std::string& setting : Settings)
        text.push_back("  " + setting);
    text.push_back("  object TActionsContainer");
    for (const Lines& block : Blocks)
        text.insert(text.end(), block.begin(), block.end());
    text.push_back("  end");
    text.push_back("end");
    return text;
}

// The lines of the section "Action" behind its count line, as the server's
// conversion gives them (with the app model's class list). Every property of
// the text must apply.
inline Lines ConvertedActionLines(const Lines& FormText) {
    Lines skipped;
    const Lines all = ConvertFormTextToSectioned(
        FormText, MakeAppClassRegistry(), [&](const std::string& m) { skipped.push_back(m); });
    EXPECT_EQ(skipped, Lines());
    auto begin = std::find(all.begin(), all.end(), "Action begin");
    auto end = std::find(all.begin(), all.end(), "Action end");
    if (begin == all.end() || end - begin < 3) {
        ADD_FAILURE() << "no Action section";
        return {};
    }
    return Lines(begin + 3, end);
}

// The one action line of a form-text app made of one block.
inline std::string ConvertedLine(const Lines& Block, const Lines& Settings = {}) {
    const Lines lines = ConvertedActionLines(FormApp({Block}, Settings));
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines.front();
}

// Reads Line back into a new action of class T as the sectioned-text reader
// does: field 0 through SetActionName, field 1 as ActionId, then Init.
template <class T>
std::unique_ptr<T> ReadLine(const TKestrumFile& File, const std::string& Line) {
    const Lines fields = SplitFields(Line);
    auto action = std::make_unique<T>();
    action->SetActionName(getListItem(fields, 0, ""));
    action->ActionId = getListItem(fields, 1, "");
    action->Init(File, fields);
    return action;
}

// The form-file text of one object.
inline Lines FormTextOf(const TComponent& Object) {
    Lines lines;
    ComponentToStrings(Object, lines);
    return lines;
}

// Values joined by Separator (lists inside a field).
inline std::string Join(const Lines& Values, char Separator) {
    std::string out;
    for (std::size_t i = 0; i < Values.size(); ++i) {
        if (i > 0)
            out += Separator;
        out += Values[i];
    }
    return out;
}

// One action of a class in form-file text and the line it gives.
struct LineCase {
    const char* Name;
    Lines Properties; // property lines of its object block
    std::string Line;
    // The line that reading Line back and writing it again gives, when it
    // differs (properties the line carries but Init does not read); empty:
    // the same line, and the action read back equals the one of the text.
    std::string Rewritten = {};
};

// For each case: the conversion of a form-text app made of the case's block
// gives exactly its line, and without Ver3Compatible the same line less the
// input/output pair (the same line for a class that never TakesPair); Init
// of the line gives the same action again.
template <class T>
void CheckLineCases(const std::string& ClassName, std::span<const LineCase> Cases,
                    bool TakesPair = true) {
    for (const LineCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        const Lines block = ActionBlock(ClassName, c.Properties);
        EXPECT_EQ(ConvertedLine(block), c.Line);
        if (!TakesPair) {
            EXPECT_EQ(ConvertedLine(block, {"Ver3Compatible = False"}), c.Line);
        } else {
            std::string withoutPair = c.Line;
            const std::size_t pair = withoutPair.find("|Input data|Output data|");
            EXPECT_NE(pair, std::string::npos);
            if (pair != std::string::npos)
                withoutPair.erase(pair, std::string_view("|Input data|Output data").size());
            EXPECT_EQ(ConvertedLine(block, {"Ver3Compatible = False"}), withoutPair);
        }

        TKestrumFile file;
        StringsToComponent(file, FormApp({block}), MakeAppClassRegistry());
        ASSERT_EQ(file.ActionsCount(), 1);
        std::unique_ptr<T> read = ReadLine<T>(file, c.Line);
        if (c.Rewritten.empty()) {
            EXPECT_EQ(FormTextOf(*read), FormTextOf(file.Actions(0)));
            EXPECT_EQ(read->Write(file), c.Line);
        } else {
            EXPECT_EQ(read->Write(file), c.Rewritten);
        }
    }
}

} // namespace ferro::test
