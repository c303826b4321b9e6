#include "appmodel/actions/logic_line.h"

#include "appmodel/actions/kestrum_action.h"
#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"

namespace ferro {

std::string LogicActionLine(const TKestrumAction& action, const TKestrumFile& file, IoFields io,
                            std::initializer_list<std::string> fields, FinalSeparator final) {
    std::size_t size = action.ActionName().size() + action.ActionId.size() + 32;
    for (const std::string& field : fields)
        size += field.size() + 1;
    std::string line;
    line.reserve(size);
    line += action.ActionName();
    line += kFieldSeparator;
    line += WriteActionId(action.ActionId);
    if (io == IoFields::WhenVer3)
        line += file.WriteInputAndOutputData();
    bool first = true;
    for (const std::string& field : fields) {
        if (!first)
            line += kFieldSeparator;
        line += field;
        first = false;
    }
    if (final == FinalSeparator::Yes)
        line += kFieldSeparator;
    return line;
}

} // namespace ferro
