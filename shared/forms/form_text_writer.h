#pragma once

#include "shared/forms/persistent.h"

#include <string>
#include <vector>

namespace ferro {

// Writes Instance, its published properties and, through GetChildren, its
// children as form-file text into Strings (which is replaced), one line per
// entry without line ends:
//
//   object Name: TClassName           ("object TClassName" without a name)
//     Property = value                (two spaces more per level)
//     Nested.Property = value
//     Lines.Strings = (
//       'one'
//       'two')
//     Items = <
//       item
//         Caption = 'x'
//       end>                          ("Items = <>" when empty)
//     object Child: TChildClass
//     end
//   end
//
// Properties follow their class's storing rules in declaration order.
// Texts are quoted with '' for a quote; characters outside printable ASCII
// are written as #n (the decimal UTF-16 code unit) outside the quotes; a
// text longer than 64 code units is split into pieces of 64 joined by " +"
// at the line end. Colours are written by name when they have one, else as a
// decimal number; floats in the shortest form that reads back to the same
// value. Returns true.
bool ComponentToStrings(const TComponent& Instance, std::vector<std::string>& Strings);

// The value forms of the writer, for single values (tests and callers that
// build text by hand): a quoted text on one line, a float.
std::string FormTextQuote(std::string_view Utf8Text);
std::string FormTextFloat(double Value);

} // namespace ferro
