/*
 * Builds a logic action's line from its head, which asks for the input/output pair only with
 * IoFields::WhenVer3, followed by the fields joined without a final separator; FinalSeparator::Yes
 * adds one even when fields is empty.
 */
#include "appmodel/actions/logic_line.h"

#include "appmodel/actions/kestrum_action.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"

namespace ferro {

std::string LogicActionLine(const TKestrumAction& action, const TKestrumFile& file, IoFields io,
                            std::initializer_list<std::string> fields, FinalSeparator final) {
    std::string line = action.LineHead(file, io == IoFields::WhenVer3);
    line += JoinFields(fields, false);
    if (final == FinalSeparator::Yes)
        line += kFieldSeparator;
    return line;
}

} // namespace ferro
