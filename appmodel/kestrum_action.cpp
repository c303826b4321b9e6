/*
 * Gives an app action its base behaviour and keeps actions in order in a container that owns them.
 * Published declares the form-file properties, and PriorAction is stored only under an owner of
 * class TKestrumCopy. Most virtual hooks do nothing or return a fixed answer. The container holds
 * actions as unique_ptr, sets each action's container_ back pointer on insert and clears it when
 * the action leaves. File and GetScreen use that pointer to reach the file and the nearest earlier
 * screen.
 */
#include "appmodel/kestrum_action.h"

#include "appmodel/kestrum_file.h"
#include "shared/unicode_text.h"

#include <algorithm>

namespace ferro {

namespace {

// Throws EListError naming the index; every index check in this file goes through it.
[[noreturn]] void IndexError(int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

TClassDecl TKestrumAction::Published() {
    using A = TKestrumAction;
    return {"TKestrumAction",
            {
                Prop("ActionName", &A::ActionName, &A::SetActionName),
                Prop("ActionId", &A::ActionId),
                Prop("Description", &A::Description),
                Prop("Breakpoint", &A::Breakpoint, Default(false)),
                Prop("Bookmark", &A::Bookmark, Default(0)),
                Prop("Skip", &A::Skip, Default(false)),
                Prop("PriorAction", &A::PriorAction, StoredIf(&A::WritesPriorAction)),
            }};
}

bool TKestrumAction::WritesPriorAction() const {
    // The copy holder is a plain component class of its own; it is known by
    // its class name so that actions need not know the class.
    return Owner() != nullptr && Owner()->ClassName() == "TKestrumCopy";
}

bool TKestrumAction::References(std::string_view) const {
    return false;
}

bool TKestrumAction::Next() const {
    return true;
}

bool TKestrumAction::IsMultisearch() const {
    return false;
}

// Compares the upper-cased query with the upper-cased action name, so the match ignores letter
// case and can be anywhere in the name. An empty S matches nothing rather than everything.
bool TKestrumAction::Find(std::string_view S) const {
    if (S.empty())
        return false;
    return UpperCase(actionName_).find(UpperCase(S)) != std::string::npos;
}

std::string TKestrumAction::AdditionalInfo() const {
    return {};
}

void TKestrumAction::InitNew(const TKestrumFile&) {}
void TKestrumAction::AddedBehind(TKestrumAction&) {}
void TKestrumAction::AfterAdded(int) {}
void TKestrumAction::Init(const TKestrumFile&, const std::vector<std::string>&) {}
void TKestrumAction::GetValues(std::vector<std::string>&) const {}
void TKestrumAction::Translate(std::string_view) {}
void TKestrumAction::Select() {}
void TKestrumAction::GetTranslationText(std::vector<std::string>&) const {}
void TKestrumAction::Resize(double, double) {}

TKestrumFile* TKestrumAction::File() const {
    return container_ == nullptr ? nullptr : container_->File();
}

// Walks back from the action's own index to the nearest earlier screen. With no container or no
// earlier screen it falls back to the file's default screen, and with no file it returns null.
TKestrumAction* TKestrumAction::GetScreen() const {
    if (container_ != nullptr) {
        // An action missing from the container has index -1, so i starts at -2 and the loop does
        // not run.
        for (int i = container_->IndexOf(*this) - 1; i >= 0; --i) {
            TKestrumAction& candidate = container_->Actions(i);
            if (candidate.IsScreen())
                return &candidate;
        }
    }
    TKestrumFile* file = File();
    return file == nullptr ? nullptr : file->DefaultScreen();
}

// ---- TActionsContainer ----

TActionsContainer::~TActionsContainer() {
    Clear();
}

void TActionsContainer::Clear() {
    // Releases from the back one action at a time. Each action leaves the list before its back
    // pointer is cleared, and it is freed at the end of the iteration.
    while (!items_.empty()) {
        std::unique_ptr<TKestrumAction> last = std::move(items_.back());
        items_.pop_back();
        last->container_ = nullptr;
    }
}

TKestrumAction& TActionsContainer::Actions(int Index) const {
    if (Index < 0 || Index >= Count())
        IndexError(Index);
    return *items_[static_cast<std::size_t>(Index)];
}

TKestrumAction& TActionsContainer::Add(std::unique_ptr<TKestrumAction> Action) {
    return Insert(Count(), std::move(Action));
}

TKestrumAction& TActionsContainer::Insert(int Index, std::unique_ptr<TKestrumAction> Action) {
    if (!Action)
        throw std::invalid_argument("No action to add");
    // Index may equal Count, which appends; Add relies on this.
    if (Index < 0 || Index > Count())
        IndexError(Index);
    Action->container_ = this;
    // The reference is taken while Action still owns the object, because the unique_ptr is empty
    // after the insert.
    TKestrumAction& result = *Action;
    items_.insert(items_.begin() + Index, std::move(Action));
    return result;
}

void TActionsContainer::Delete(int Index) {
    if (Index < 0 || Index >= Count())
        IndexError(Index);
    // The action leaves the list first, then it is freed.
    std::unique_ptr<TKestrumAction> action = std::move(items_[static_cast<std::size_t>(Index)]);
    items_.erase(items_.begin() + Index);
    action->container_ = nullptr;
}

// Both indexes must name an existing action, and ToIndex is the position after the removal. Moving
// 0 to 2 in A, B, C gives B, C, A.
void TActionsContainer::Move(int FromIndex, int ToIndex) {
    if (FromIndex < 0 || FromIndex >= Count())
        IndexError(FromIndex);
    if (ToIndex < 0 || ToIndex >= Count())
        IndexError(ToIndex);
    std::unique_ptr<TKestrumAction> action = std::move(items_[static_cast<std::size_t>(FromIndex)]);
    items_.erase(items_.begin() + FromIndex);
    items_.insert(items_.begin() + ToIndex, std::move(action));
}

// Matches by address, so a different action with equal values is not found and gives -1.
int TActionsContainer::IndexOf(const TKestrumAction& Action) const {
    auto found = std::find_if(items_.begin(), items_.end(),
                              [&](const auto& item) { return item.get() == &Action; });
    return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void TActionsContainer::GetChildren(const std::function<void(TComponent&)>& Proc) const {
    for (const auto& item : items_)
        Proc(*item);
}

// Takes a child read from form-file text. A child that is not an action is refused with null, and
// the by-value unique_ptr frees it on return.
TComponent* TActionsContainer::AdoptChild(std::unique_ptr<TComponent> Child) {
    if (dynamic_cast<TKestrumAction*>(Child.get()) == nullptr)
        return nullptr;
    return &Add(std::unique_ptr<TKestrumAction>(static_cast<TKestrumAction*>(Child.release())));
}

} // namespace ferro
