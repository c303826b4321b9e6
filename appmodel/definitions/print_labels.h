#pragma once

// The label layouts that an app's print actions print: a label file of the
// office PC, the printer connection and the label's variables. Each gives
// one line of the "Printlabel" section.

#include "shared/forms/persistent.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

class TKestrumFile;

class TPrintLabel : public PublishedClass<TPrintLabel, TCollectionItem> {
public:
    static ClassDecl Published();

    // The line of the "Printlabel" section, written for File (its
    // Ver3Compatible). BaudRate is not part of it.
    std::string WriteLine(const TKestrumFile& File) const;
    // Reads a line split into its fields; Variables are appended.
    // EConvertError for a malformed port number.
    void Init(const std::vector<std::string>& Fields);

    std::string FileName;
    std::string ComPort;
    std::int32_t BaudRate = 0;
    bool Bluetooth = false;
    std::string IP;
    bool UseAction = false;
    std::string ActionValue;
    std::int32_t Port = 0;
    std::string Local;
    bool RememberLocal = false;
    std::vector<std::string> Variables;
};

class TPrintLabels : public CollectionOf<TPrintLabel> {
public:
    using CollectionOf::CollectionOf;
    // The first label whose FileName equals Name exactly; nullptr when none.
    TPrintLabel* FindLabel(std::string_view Name) const;
};

} // namespace ferro
