/*
 * Gives a trigger its base behaviour, one published name, and keeps triggers in order in a
 * container set up like the actions container. Triggers are owned as unique_ptr, get a container_
 * back pointer on insert, lose it on removal or Clear, and any index out of range throws
 * EListError.
 */
#include "appmodel/kestrum_trigger.h"

#include <algorithm>

namespace ferro {

namespace {

[[noreturn]] void IndexError(int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

TClassDecl TKestrumTrigger::Published() {
    return {"TKestrumTrigger", {Prop("TriggerName", &TKestrumTrigger::TriggerName)}};
}

bool TKestrumTrigger::References(std::string_view) const {
    return false;
}

void TKestrumTrigger::Init(const std::vector<std::string>&) {}

TTriggersContainer::~TTriggersContainer() {
    Clear();
}

// Removes from the back; each trigger leaves the list before its back pointer is cleared and it is
// freed.
void TTriggersContainer::Clear() {
    while (!items_.empty()) {
        std::unique_ptr<TKestrumTrigger> last = std::move(items_.back());
        items_.pop_back();
        last->container_ = nullptr;
    }
}

TKestrumTrigger& TTriggersContainer::Triggers(int Index) const {
    if (Index < 0 || Index >= Count())
        IndexError(Index);
    return *items_[static_cast<std::size_t>(Index)];
}

TKestrumTrigger& TTriggersContainer::Add(std::unique_ptr<TKestrumTrigger> Trigger) {
    return Insert(Count(), std::move(Trigger));
}

TKestrumTrigger& TTriggersContainer::Insert(int Index, std::unique_ptr<TKestrumTrigger> Trigger) {
    if (!Trigger)
        throw std::invalid_argument("No trigger to add");
    // Index may equal Count, which appends; Add inserts at Count.
    if (Index < 0 || Index > Count())
        IndexError(Index);
    Trigger->container_ = this;
    // The reference is taken before the move empties Trigger.
    TKestrumTrigger& result = *Trigger;
    items_.insert(items_.begin() + Index, std::move(Trigger));
    return result;
}

void TTriggersContainer::Delete(int Index) {
    if (Index < 0 || Index >= Count())
        IndexError(Index);
    std::unique_ptr<TKestrumTrigger> trigger = std::move(items_[static_cast<std::size_t>(Index)]);
    items_.erase(items_.begin() + Index);
    trigger->container_ = nullptr;
}

// Matches by address; a trigger in no container or another one gives -1.
int TTriggersContainer::IndexOf(const TKestrumTrigger& Trigger) const {
    auto found = std::find_if(items_.begin(), items_.end(),
                              [&](const auto& item) { return item.get() == &Trigger; });
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void TTriggersContainer::GetChildren(const std::function<void(TComponent&)>& Proc) const {
    for (const auto& item : items_)
        Proc(*item);
}

// A non-trigger child is refused with null and freed when Child goes out of scope.
TComponent* TTriggersContainer::AdoptChild(std::unique_ptr<TComponent> Child) {
    if (dynamic_cast<TKestrumTrigger*>(Child.get()) == nullptr)
        return nullptr;
    return &Add(std::unique_ptr<TKestrumTrigger>(static_cast<TKestrumTrigger*>(Child.release())));
}

} // namespace ferro
