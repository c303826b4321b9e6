#pragma once

// The key-press trigger: keys of the terminal mapped to actions.

#include "appmodel/triggers/kestrum_trigger.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// One key and the action to go to when it is pressed.
class TKeyPressItem : public PublishedClass<TKeyPressItem, TCollectionItem> {
public:
    static ClassDecl Published();

    std::string KeyName;
    std::string GotoAction;
    std::int32_t KeyCode = 0;
};

// Assigning copies every item or, when a copy fails, changes nothing.
using TKeyItems = CollectionOf<TKeyPressItem>;

class TTriggerKeyPress : public PublishedClass<TTriggerKeyPress, TKestrumTrigger> {
public:
    static ClassDecl Published();

    TKeyItems Items{this};
    bool AutoDeactivate = false;

    // The keys as one text: the item's position counted from 1, KeyName,
    // GotoAction and KeyCode of every item, all joined by ";".
    std::string KeyText() const;

    // There is no separator at the end of the line.
    std::string Write(const TKestrumFile& File) const override;
    // Appends one item per whole group of four entries of the key text (the
    // written position is not read); entries left over are ignored. A key
    // code that is not a decimal integer fails with EConvertError; the items
    // before it stay.
    void Init(const TKestrumFile& File, const std::vector<std::string>& Properties) override;
    // True when the GotoAction of an item refers to Name.
    bool References(std::string_view Name) const override;
};

} // namespace ferro
