/*
 * Implements the base action's published properties, its default hooks and its line head, together
 * with the container that owns an app file's actions in order. An action reaches its file only
 * through the container it was added to: the owned list sets the action's container pointer, and
 * the file sets the container's file pointer. GetScreen walks that container's list backwards and
 * falls back to the file's default screen. When form-file text is read, actions enter the
 * container through AdoptChild, which refuses any other component.
 */
#include "appmodel/actions/kestrum_action.h"

#include "appmodel/file/kestrum_file.h"
#include "shared/text/unicode_text.h"

#include <algorithm>

namespace ferro {

ClassDecl TKestrumAction::Published() {
    using A = TKestrumAction;
    // ActionName is read back through SetActionName, so a subclass's override takes effect on
    // read. Breakpoint, Bookmark and Skip are not written at their defaults. PriorAction is
    // written only when WritesPriorAction holds.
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

bool TKestrumAction::Find(std::string_view S) const {
    return ContainsText(actionName_, S);
}

// An empty S gives false before any search is made. Both strings are upper-cased before the
// search, so "cANc" is found in "ScanCode".
bool TKestrumAction::ContainsText(std::string_view Text, std::string_view S) {
    if (S.empty())
        return false;
    return UpperCase(Text).find(UpperCase(S)) != std::string::npos;
}

// The file's WriteInputAndOutputData supplies the extra fields, and it is called only when
// WithInputOutput is true.
std::string TKestrumAction::LineHead(const TKestrumFile& File, bool WithInputOutput) const {
    std::string head = actionName_;
    head += kFieldSeparator;
    head += WriteActionId(ActionId);
    if (WithInputOutput)
        head += File.WriteInputAndOutputData();
    return head;
}

std::string TKestrumAction::AdditionalInfo() const {
    return {};
}

void TKestrumAction::InitNew(const TKestrumFile&) {}
void TKestrumAction::AddedBehind(TKestrumAction&) {}
void TKestrumAction::AfterAdded(int) {}
void TKestrumAction::Init(const TKestrumFile&, const std::vector<std::string>&) {}

TComponent* TKestrumAction::AdoptChild(std::unique_ptr<TComponent>) {
    return nullptr;
}
void TKestrumAction::GetValues(std::vector<std::string>&) const {}
void TKestrumAction::Translate(std::string_view) {}
void TKestrumAction::Select() {}
void TKestrumAction::GetTranslationText(std::vector<std::string>&) const {}
void TKestrumAction::Resize(double, double) {}

TKestrumFile* TKestrumAction::File() const {
    return container_ == nullptr ? nullptr : container_->File();
}

TKestrumAction* TKestrumAction::GetScreen() const {
    if (container_ != nullptr) {
        // The walk starts one place before the action itself, so a screen action never finds
        // itself. A later screen gets the previous screen, and the first one falls back to the
        // default screen.
        for (int i = container_->IndexOf(*this) - 1; i >= 0; --i) {
            TKestrumAction& candidate = container_->Actions(i);
            if (candidate.IsScreen())
                return &candidate;
        }
    }
    // This is reached with no container or with no earlier screen. File() is nullptr without a
    // container, so a loose action gets nullptr.
    TKestrumFile* file = File();
    return file == nullptr ? nullptr : file->DefaultScreen();
}

// For fields {"a","b"} the result is a, separator, b, plus a trailing separator with
// FinalSeparator. An empty list gives an empty string even with FinalSeparator, because first
// stays true.
std::string JoinFields(std::initializer_list<std::string> Fields, bool FinalSeparator) {
    std::string line;
    bool first = true;
    for (const std::string& field : Fields) {
        if (!first)
            line += kFieldSeparator;
        line += field;
        first = false;
    }
    if (FinalSeparator && !first)
        line += kFieldSeparator;
    return line;
}

// ---- TActionsContainer ----

TActionsContainer::~TActionsContainer() {
    Clear();
}

void TActionsContainer::Clear() {
    items_.Clear();
}

TKestrumAction& TActionsContainer::Actions(int Index) const {
    return items_.At(Index);
}

TKestrumAction& TActionsContainer::Add(std::unique_ptr<TKestrumAction> Action) {
    return items_.Add(std::move(Action));
}

TKestrumAction& TActionsContainer::Insert(int Index, std::unique_ptr<TKestrumAction> Action) {
    return items_.Insert(Index, std::move(Action));
}

void TActionsContainer::Delete(int Index) {
    items_.Delete(Index);
}

void TActionsContainer::Move(int FromIndex, int ToIndex) {
    items_.Move(FromIndex, ToIndex);
}

int TActionsContainer::IndexOf(const TKestrumAction& Action) const {
    return items_.IndexOf(Action);
}

void TActionsContainer::GetChildren(const std::function<void(TComponent&)>& Proc) const {
    // Each action is visited in list order, so form-file text lists the actions in the order the
    // file holds them.
    items_.ForEach([&](TKestrumAction& item) { Proc(item); });
}

TComponent* TActionsContainer::AdoptChild(std::unique_ptr<TComponent> Child) {
    // The type is checked before release. A refused child stays in Child and is destroyed when
    // this call returns, and the caller gets nullptr.
    if (dynamic_cast<TKestrumAction*>(Child.get()) == nullptr)
        return nullptr;
    // Add goes through the owned list, which sets the action's container to this container.
    return &Add(std::unique_ptr<TKestrumAction>(static_cast<TKestrumAction*>(Child.release())));
}

} // namespace ferro
