#pragma once

// Helpers of the logic action tests: an app of form-file text with one
// action, its conversion to sectioned text, and a line read back.

#include "appmodel/actions/kestrum_action.h"
#include "appmodel/file/form_conversion.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"
#include "shared/forms/form_text_writer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace ferro::logictest {

using Lines = std::vector<std::string>;

// Form-file text of an app: FileProps on the file, then one action of
// ClassName with Props (the action's property lines, unindented).
inline Lines AppText(const std::string& ClassName, const Lines& Props,
                     const Lines& FileProps = {}) {
    Lines text = {"object TKestrumFile"};
    for (const std::string& line : FileProps)
        text.push_back("  " + line);
    text.push_back("  object TActionsContainer");
    text.push_back("    object A1: " + ClassName);
    for (const std::string& line : Props)
        text.push_back("      " + line);
    text.push_back("    end");
    text.push_back("  end");
    text.push_back("end");
    return text;
}

// The sectioned text of form-file text, through the server's conversion
// with the app model's classes; nothing may be skipped.
inline Lines Convert(const Lines& FormText) {
    Lines skipped;
    Lines out = ConvertFormTextToSectioned(FormText, MakeAppClassRegistry(),
                                           [&](const std::string& m) { skipped.push_back(m); });
    EXPECT_EQ(skipped, Lines{});
    return out;
}

// The lines of the "Action" section between its begin and end lines.
inline Lines ActionSection(const Lines& Sectioned) {
    auto begin = std::find(Sectioned.begin(), Sectioned.end(), "Action begin");
    auto end = std::find(begin, Sectioned.end(), "Action end");
    if (begin == Sectioned.end() || end == Sectioned.end())
        return {};
    return Lines(begin + 1, end);
}

// The one action line of an app with one action.
inline std::string ConvertedLine(const std::string& ClassName, const Lines& Props,
                                 const Lines& FileProps = {}) {
    Lines section = ActionSection(Convert(AppText(ClassName, Props, FileProps)));
    if (section.size() != 3 || section[0] != "" || section[1] != "1") {
        ADD_FAILURE() << "no single action line";
        return {};
    }
    return section[2];
}

// A new action of class T that reads Line back as the sectioned-text
// reader does: name, identifier, then Init with every field.
template <class T>
std::unique_ptr<T> ReadLine(const std::string& Line, const TKestrumFile& File) {
    auto action = std::make_unique<T>();
    Lines fields = SplitFields(Line);
    action->SetActionName(getListItem(fields, 0, ""));
    action->ActionId = getListItem(fields, 1, "");
    action->Init(File, fields);
    return action;
}

} // namespace ferro::logictest
