/*
 * Publishes the label's properties, writes one label as a line of keyed fields, reads such a line
 * back and finds labels by file name. WriteLine and Init use the same field keys, so a written
 * line read back with Init restores every written field. BaudRate is the one published property
 * that neither WriteLine nor Init touches. The variable list is stored in one field as
 * letter;value pairs, and Init keeps only the values.
 */
#include "appmodel/definitions/print_labels.h"

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/app_routines.h"
#include "appmodel/text/field_codec.h"
#include "shared/text/string_utils.h"

namespace ferro {

// BaudRate is listed here even though the sectioned line leaves it out.
ClassDecl TPrintLabel::Published() {
    using L = TPrintLabel;
    return {"TPrintLabel",
            {
                Prop("FileName", &L::FileName),
                Prop("ComPort", &L::ComPort),
                Prop("BaudRate", &L::BaudRate),
                Prop("Bluetooth", &L::Bluetooth),
                Prop("IP", &L::IP),
                Prop("UseAction", &L::UseAction),
                Prop("ActionValue", &L::ActionValue),
                Prop("Port", &L::Port),
                Prop("Local", &L::Local),
                Prop("RememberLocal", &L::RememberLocal),
                Prop("Variables", &L::Variables),
            }};
}

std::string TPrintLabel::WriteLine(const TKestrumFile& File) const {
    // The line begins with the file name and the fixed tag. File's input and output data follow;
    // the test shows them present when Ver3Compatible is set and absent when it is not.
    std::string line = FileName;
    line += "|Print_label|";
    line += File.WriteInputAndOutputData();
    line += WriteString("$0001", FileName) + kFieldSeparator;
    line += WriteString("$0002", ComPort) + kFieldSeparator;
    line += WriteBool("$0006", UseAction) + kFieldSeparator;
    line += WriteString("$0012", ActionValue) + kFieldSeparator;
    line += "$0003";
    // Each variable gets the column letter of its index, so two variables give "A;first;B;second"
    // and index 27 gives "AB". A value holding ";" is written as it is and shifts the pairs on
    // reading.
    for (std::size_t i = 0; i < Variables.size(); ++i) {
        if (i > 0)
            line += ';';
        line += ColumnLetter(static_cast<int>(i));
        line += ';';
        line += Variables[i];
    }
    // The separator closes the variable field even when the list is empty, giving "$0003|".
    line += kFieldSeparator;
    line += WriteBool("$0129", Bluetooth) + kFieldSeparator;
    line += WriteString("$0130", IP) + kFieldSeparator;
    line += WriteInteger("$0131", Port) + kFieldSeparator;
    line += WriteString("$0218", Local) + kFieldSeparator;
    line += WriteBool("$0221", RememberLocal) + kFieldSeparator;
    return line;
}

void TPrintLabel::Init(const std::vector<std::string>& Fields) {
    FileName = AsString("$0001", Fields);
    Bluetooth = AsBoolean("$0129", Fields, false);
    ComPort = AsString("$0002", Fields);
    IP = AsString("$0130", Fields);
    // A missing port field reads as -1. A port field that is no number throws EConvertError, as
    // the test shows.
    Port = AsInteger("$0131", Fields, -1);
    UseAction = AsBoolean("$0006", Fields, false);
    ActionValue = AsString("$0012", Fields);
    Local = AsString("$0218", Fields);
    RememberLocal = AsBoolean("$0221", Fields, false);
    // Pairs of letter and variable; a ";" at the very end opens no field.
    std::string list = AsString("$0003", Fields);
    // Worked example: "A;x;B;" has 3 tokens, giving 1 pair, so only "x" is read. "A;a;b;B;c" has 5
    // tokens, giving 2 pairs with values at tokens 1 and 3, which are "a" and "B".
    int pairs = GetTokenCount(list, ';') / 2;
    for (int i = 0; i < pairs; ++i)
        Variables.push_back(GetToken(list, ';', 2 * i + 1));
}

// The scan runs in collection order, so with duplicate names the first one wins. The comparison is
// case-sensitive: "A.lbl" does not find "a.lbl".
TPrintLabel* TPrintLabels::FindLabel(std::string_view Name) const {
    for (int i = 0; i < Count(); ++i)
        if (Items(i).FileName == Name)
            return &Items(i);
    return nullptr;
}

} // namespace ferro
