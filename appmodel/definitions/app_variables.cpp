/*
 * Declares the published properties of variables, control and table defaults, the set of defaults,
 * and styles, and finds variables and styles by name. TDefaults builds one TControlDefaults per
 * control kind through the four-value constructor, so the kinds differ only in height, alignment
 * and colours. TTableDefaults keeps its member initial values. TStyle publishes some properties
 * only for the style types they fit.
 */
#include "appmodel/definitions/app_variables.h"

#include "shared/text/string_utils.h"

namespace ferro {

ClassDecl TVariable::Published() {
    return {"TVariable",
            {
                Prop("VariableName", &TVariable::VariableName),
                Prop("Value", &TVariable::Value),
                Prop("Global", &TVariable::Global, Default(false)),
            }};
}

TVariable* TVariables::FindVariable(std::string_view Name) const {
    // A linear scan with a case-sensitive compare; when two variables share a name, the earlier
    // one wins.
    for (int i = 0; i < Count(); ++i)
        if (Items(i).VariableName == Name)
            return &Items(i);
    return nullptr;
}

// Width stays 120, TextSize 12 and TextBold true from the member initialisers, so only these four
// values vary between kinds.
TControlDefaults::TControlDefaults(int height, TAlignment alignment, TColor textColor, TColor color)
    : Height(height), Alignment(alignment), TextColor(textColor), Color(color) {}

ClassDecl TControlDefaults::Published() {
    using C = TControlDefaults;
    return {"TControlDefaults",
            {
                Prop("Width", &C::Width),
                Prop("Height", &C::Height),
                Prop("TextName", &C::TextName),
                Prop("Alignment", &C::Alignment),
                Prop("TextSize", &C::TextSize),
                Prop("TextColor", &C::TextColor),
                Prop("TextBold", &C::TextBold),
                Prop("Color", &C::Color),
                Prop("Transparent", &C::Transparent),
                Prop("RoundCorners", &C::RoundCorners),
            }};
}

ClassDecl TTableDefaults::Published() {
    using C = TTableDefaults;
    return {"TTableDefaults",
            {
                Prop("Width", &C::Width),
                Prop("Height", &C::Height),
                Prop("RowHeight", &C::RowHeight),
                Prop("NumOfVisibleRows", &C::NumOfVisibleRows),
                Prop("HeaderColor", &C::HeaderColor),
                Prop("HeaderTextColor", &C::HeaderTextColor),
                Prop("Row1Color", &C::Row1Color),
                Prop("Row2Color", &C::Row2Color),
                Prop("TextSize", &C::TextSize),
                Prop("TextColor", &C::TextColor),
            }};
}

// Buttons are 40 high and centred, with white text on colour 0x6E007F; text and output get white
// text on black, and input black text on white, all 25 high and left-justified.
TDefaults::TDefaults()
    : Button(40, TAlignment::taCenter, clWhite, static_cast<TColor>(0x6E007F)),
      Text(25, TAlignment::taLeftJustify, clWhite, clBlack),
      Input(25, TAlignment::taLeftJustify, clBlack, clWhite),
      Output(25, TAlignment::taLeftJustify, clWhite, clBlack) {}

ClassDecl TDefaults::Published() {
    // Table is not built by the constructor, so new tables take TTableDefaults' initial values,
    // such as Width 240 and 3 visible rows.
    return {"TDefaults",
            {
                Prop("Button", &TDefaults::Button),
                Prop("Text", &TDefaults::Text),
                Prop("Input", &TDefaults::Input),
                Prop("Output", &TDefaults::Output),
                Prop("Table", &TDefaults::Table),
            }};
}

ClassDecl TStyle::Published() {
    // A control style carries Alignment, Transparent and RoundCorners; a column style carries the
    // first two but not RoundCorners; a table style carries none of them but does carry Row1 and
    // Row2, which the other types omit.
    return {"TStyle",
            {
                Prop("StyleName", &TStyle::StyleName),
                Prop("StyleType", &TStyle::StyleType),
                Prop("FontName", &TStyle::FontName),
                Prop("Alignment", &TStyle::Alignment, StoredIf(&TStyle::IsControlOrColumn)),
                Prop("TextColor", &TStyle::TextColor),
                Prop("TextSize", &TStyle::TextSize),
                Prop("TextBold", &TStyle::TextBold),
                Prop("Color", &TStyle::Color),
                Prop("Transparent", &TStyle::Transparent, StoredIf(&TStyle::IsControlOrColumn)),
                Prop("RoundCorners", &TStyle::RoundCorners, StoredIf(&TStyle::IsControl)),
                Prop("Row1", &TStyle::Row1, StoredIf(&TStyle::IsTable)),
                Prop("Row2", &TStyle::Row2, StoredIf(&TStyle::IsTable)),
            }};
}

TStyle* TStyles::StyleByName(std::string_view Name) const {
    // Compared ignoring case, so "main" finds a style named "Main"; when names differ only in
    // case, the first match wins.
    for (int i = 0; i < Count(); ++i)
        if (SameTextIgnoringCase(Items(i).StyleName, Name))
            return &Items(i);
    return nullptr;
}

} // namespace ferro
