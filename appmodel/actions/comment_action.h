#pragma once

// The comment action: a comment line in the design tool's action list. It
// writes no line to the terminals but counts in the "Action" section.

#include "appmodel/actions/kestrum_action.h"

#include <string>

namespace ferro {

class TActionComment : public PublishedClass<TActionComment, TKestrumAction> {
public:
    static ClassDecl Published() { return {"TActionComment", {}}; }

    int GetImageIndex() const override { return 18; }
    std::string Write(const TKestrumFile&) const override { return {}; }
    std::string BaseName() const override { return "Comment "; }
    bool Next() const override { return false; }
};

} // namespace ferro
