#pragma once

// The search action: looks a value up in a table of the terminal (plain or
// by two values with a named function), splits a value into parts, or
// carries the result columns of a file, and branches on the result.

#include "appmodel/actions/action_items.h"
#include "appmodel/actions/kestrum_action.h"

#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TActionSearch : public PublishedClass<TActionSearch, TKestrumAction> {
public:
    static ClassDecl Published();

    // The forms of the line, with the number written into it.
    enum class LineForm { Plain = 0, Multi = 1, Split = 2, File = 3 };
    // The first form that applies: split, file, multi-search, plain.
    LineForm Form() const;

    std::string TableName;
    std::vector<std::string> SearchFields;
    std::string GoToTrue;
    std::string GoToFalse;
    TKesFields Fields{this};
    bool MultiSearch = false;
    bool Split = false;
    bool Files = false;
    bool CreateIfNotFound = false;
    TSplitFields SplitFields{this};
    std::string SplitValue;
    bool UseActionValue = false;
    std::string StaticValue;
    std::string ActionValue;
    bool UseActionValue1 = false;
    bool UseActionValue2 = false;
    std::string ActionValue1;
    std::string ActionValue2;
    std::string StaticValue1;
    std::string StaticValue2;
    std::string MultiSearchFunction = "Equal";
    bool UseScript = false;
    bool CustomFields = false;
    std::string Script;
    bool ShowDialog = true;
    bool ShowDialogLocal = false;
    bool IgnoreErrors = false;
    bool StopOnError = true;
    std::string GoToError;

    int GetImageIndex() const override { return 11; }
    std::string Write(const TKestrumFile& file) const override;
    std::string BaseName() const override { return "Search "; }
    // A line of the file form reads back with Files set.
    void Init(const TKestrumFile& file, const std::vector<std::string>& properties) override;

    bool Next() const override { return false; }
    bool IsMultisearch() const override { return MultiSearch; }
    bool Find(std::string_view s) const override;
    std::string AdditionalInfo() const override;
    void GetValues(std::vector<std::string>& items) const override;
    void InitNew(const TKestrumFile& file) override;
    void AfterAdded(int position) override;
    bool References(std::string_view name) const override;

    // The three lists of the line as their field values.
    std::string SearchFieldList() const;
    std::string ResultFieldList() const;
    std::string SplitList() const;
};

} // namespace ferro
