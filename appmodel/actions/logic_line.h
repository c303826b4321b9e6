#pragma once

// Composition of the field lines of the logic actions: the name, the
// identifier, the pair of fixed fields where the class takes it, then the
// coded fields separated by "|", with or without a final "|".

#include <initializer_list>
#include <string>

namespace ferro {

class TKestrumAction;
class TKestrumFile;

enum class IoFields { Never, WhenVer3 };
enum class FinalSeparator { No, Yes };

// The line of the action written for the file: ActionName, "|", ActionId,
// "|", the fixed "Input data|Output data|" pair when io says so and the
// file is Ver3Compatible, then the fields joined by "|" and the final "|"
// when asked.
std::string LogicActionLine(const TKestrumAction& action, const TKestrumFile& file, IoFields io,
                            std::initializer_list<std::string> fields, FinalSeparator final);

} // namespace ferro
