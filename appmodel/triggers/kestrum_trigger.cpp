/*
 * Implements the parts that all triggers share, and their owning container. The trigger base
 * refuses children, refers to no action and reads nothing back, and it builds the common start of
 * a trigger line for the concrete classes' Write. The container passes every list operation to its
 * OwnedList, which is given the address of container_ so it can track each trigger's owner. A
 * reader hands triggers to the container through AdoptChild.
 */
#include "appmodel/triggers/kestrum_trigger.h"

#include "appmodel/file/kestrum_file.h"
#include "appmodel/text/field_codec.h"

#include <algorithm>

namespace ferro {

ClassDecl TKestrumTrigger::Published() {
    return {"TKestrumTrigger", {Prop("TriggerName", &TKestrumTrigger::TriggerName)}};
}

bool TKestrumTrigger::References(std::string_view) const {
    return false;
}

void TKestrumTrigger::Init(const TKestrumFile&, const std::vector<std::string>&) {}

TComponent* TKestrumTrigger::AdoptChild(std::unique_ptr<TComponent>) {
    return nullptr;
}

std::string TKestrumTrigger::LineStart(const TKestrumFile& file, std::string_view typeText,
                                       bool withInputOutput, bool nameField) const {
    // The name opens the line with no code; with nameField it comes once more as "$0001" + name,
    // as in "T1|On timer|Input data|Output data|$0001T1|".
    std::string line = TriggerName;
    line += kFieldSeparator;
    AddField(line, typeText);
    if (withInputOutput)
        line += file.WriteInputAndOutputData();
    if (nameField)
        AddField(line, WriteString("$0001", TriggerName));
    return line;
}

void AddField(std::string& line, std::string_view field) {
    line += field;
    line += kFieldSeparator;
}

TTriggersContainer::~TTriggersContainer() {
    Clear();
}

void TTriggersContainer::Clear() {
    items_.Clear();
}

TKestrumTrigger& TTriggersContainer::Triggers(int Index) const {
    return items_.At(Index);
}

TKestrumTrigger& TTriggersContainer::Add(std::unique_ptr<TKestrumTrigger> Trigger) {
    return items_.Add(std::move(Trigger));
}

TKestrumTrigger& TTriggersContainer::Insert(int Index, std::unique_ptr<TKestrumTrigger> Trigger) {
    return items_.Insert(Index, std::move(Trigger));
}

void TTriggersContainer::Delete(int Index) {
    items_.Delete(Index);
}

void TTriggersContainer::Move(int FromIndex, int ToIndex) {
    items_.Move(FromIndex, ToIndex);
}

int TTriggersContainer::IndexOf(const TKestrumTrigger& Trigger) const {
    return items_.IndexOf(Trigger);
}

void TTriggersContainer::GetChildren(const std::function<void(TComponent&)>& Proc) const {
    items_.ForEach([&](TKestrumTrigger& item) { Proc(item); });
}

TComponent* TTriggersContainer::AdoptChild(std::unique_ptr<TComponent> Child) {
    // A refused child is destroyed when Child goes out of scope at this return.
    if (dynamic_cast<TKestrumTrigger*>(Child.get()) == nullptr)
        return nullptr;
    // Ownership leaves Child only after the type check, and the trigger is appended at the end of
    // the list.
    return &Add(std::unique_ptr<TKestrumTrigger>(static_cast<TKestrumTrigger*>(Child.release())));
}

} // namespace ferro
