/*
 * Implements the published-object base classes. Assign copies properties by walking the class's
 * property table and calling each property's accessors. TCollection keeps its items in an
 * OwnedList that sets each item's collection pointer, and TComponent owns child components in a
 * vector and clears their owner pointer when they leave. Index errors from collections and
 * components go through ThrowListIndexError, so the message reads the same for both, and
 * IsValidIdent decides which names SetName accepts, walking the text one code point at a time.
 */
#include "shared/forms/persistent.h"

#include "shared/text/unicode_text.h"

#include <algorithm>
#include <typeinfo>

namespace ferro {

void ThrowListIndexError(int index) {
    // For index 5 the message is "List index out of bounds (5)".
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

const ClassInfo& TPersistent::StaticClass() {
    // The root of every class chain: no parent, no properties, built on the first call.
    static const ClassInfo info("TPersistent", nullptr, {});
    return info;
}

void TPersistent::AssignError(const TPersistent& Source) const {
    throw EConvertError("Cannot assign a " + std::string(Source.ClassName()) + " to a " +
                        std::string(ClassName()));
}

void TPersistent::Assign(const TPersistent& Source) {
    // The exact dynamic types must match: a derived object cannot be assigned to its base class,
    // nor the reverse.
    if (typeid(Source) != typeid(*this))
        AssignError(Source);
    if (&Source != this)
        AssignProperties(Source);
}

void TPersistent::AssignProperties(const TPersistent& Source) {
    for (const PropInfo& p : ClassType().Properties()) {
        // Legacy and NoAssign entries, and those Writable rejects (no setter, or declared
        // read-only), keep their current values.
        if (!p.Assignable || !p.Writable())
            continue;
        switch (p.Kind) {
        case PropKind::Object:
        case PropKind::Collection: {
            TPersistent* target = p.GetObject(*this);
            TPersistent* source = p.GetObject(Source);
            // Nested objects are assigned in place, not replaced; when either side has none (a
            // null unique_ptr), the property is skipped.
            if (target != nullptr && source != nullptr)
                target->Assign(*source);
            break;
        }
        case PropKind::Float:
            p.SetFloat(*this, p.GetFloat(Source));
            break;
        case PropKind::String:
        case PropKind::Binary:
            p.SetString(*this, p.GetString(Source));
            break;
        case PropKind::StringList:
            p.SetStrings(*this, p.GetStrings(Source));
            break;
        default:
            p.SetOrdinal(*this, p.GetOrdinal(Source));
            break;
        }
    }
}

// ---- TCollection ----

int TCollectionItem::Index() const {
    return collection_ == nullptr ? -1 : collection_->IndexOf(*this);
}

TCollection::TCollection(ItemFactory Factory, TPersistent* Owner)
    : factory_(std::move(Factory)), owner_(Owner) {}

TCollection::~TCollection() {
    Clear();
}

TCollectionItem& TCollection::Items(int Index) const {
    return items_.At(Index);
}

TCollectionItem& TCollection::Add() {
    return Insert(Count());
}

TCollectionItem& TCollection::Insert(int Index) {
    // Checked before the factory runs, so a bad index makes no item.
    if (Index < 0 || Index > Count())
        ThrowListIndexError(Index);
    return items_.Insert(Index, factory_());
}

void TCollection::Delete(int Index) {
    items_.Delete(Index);
}

void TCollection::Move(int FromIndex, int ToIndex) {
    items_.Move(FromIndex, ToIndex);
}

void TCollection::Clear() {
    items_.Clear();
}

int TCollection::IndexOf(const TCollectionItem& Item) const {
    return items_.IndexOf(Item);
}

void TCollection::Assign(const TPersistent& Source) {
    const auto* source = dynamic_cast<const TCollection*>(&Source);
    if (source == nullptr)
        AssignError(Source);
    if (source == this)
        return;
    // Copies are built first and the items are replaced only once every copy has succeeded, so a
    // failing item Assign (such as one from an item of another class, which TPersistent::Assign
    // rejects) leaves the collection unchanged.
    std::vector<std::unique_ptr<TCollectionItem>> copies;
    copies.reserve(static_cast<std::size_t>(source->Count()));
    source->items_.ForEach([&](const TCollectionItem& item) {
        std::unique_ptr<TCollectionItem> copy = factory_();
        copy->Assign(item);
        copies.push_back(std::move(copy));
    });
    items_.Replace(std::move(copies));
}

// ---- TComponent ----

bool IsValidIdent(std::string_view Name) {
    std::size_t i = 0;
    bool first = true;
    while (i < Name.size()) {
        char32_t c = CodePointAt(Name, i);
        unsigned char byte = static_cast<unsigned char>(Name[i]);
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        bool ok =
            c == U'_' || (c < 0x80 ? ((c | 0x20) >= U'a' && (c | 0x20) <= U'z') : IsLetter(c));
        if (!first && !ok)
            ok = c < 0x80 ? (c >= U'0' && c <= U'9') : IsLetterOrDigit(c);
        // A decoded U+FFFD is refused in any position.
        if (!ok || c == U'\uFFFD')
            return false;
        first = false;
        i += length;
    }
    // An empty name passes, since the loop never runs.
    return true;
}

ClassDecl TComponent::Published() {
    return {"TComponent",
            {
                Prop("Name", &TComponent::Name, &TComponent::SetName, NotStored, NoAssign),
                Prop("Tag", &TComponent::Tag, &TComponent::SetTag, Default(0)),
            }};
}

TComponent::~TComponent() {
    // Each owner pointer is cleared before the component is freed, so no component is still marked
    // as owned by this object while it is destroyed.
    while (!components_.empty()) {
        components_.back()->owner_ = nullptr;
        components_.pop_back();
    }
}

void TComponent::SetName(std::string_view Name) {
    if (!IsValidIdent(Name))
        throw EComponentError("'" + std::string(Name) + "' is not a valid component name");
    // Assigned only after the check, so a refused name leaves the old one.
    name_ = std::string(Name);
}

TComponent& TComponent::Components(int Index) const {
    if (Index < 0 || Index >= ComponentCount())
        ThrowListIndexError(Index);
    return *components_[static_cast<std::size_t>(Index)];
}

TComponent& TComponent::InsertComponent(std::unique_ptr<TComponent> Component) {
    if (!Component)
        throw std::invalid_argument("InsertComponent: no component");
    Component->owner_ = this;
    // Appended at the end, so Components and GetChildren list components in insertion order.
    components_.push_back(std::move(Component));
    return *components_.back();
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent& Component) {
    auto found = std::find_if(components_.begin(), components_.end(),
                              [&](const auto& c) { return c.get() == &Component; });
    // Not owned here: nothing changes and the caller keeps the component.
    if (found == components_.end())
        return nullptr;
    std::unique_ptr<TComponent> result = std::move(*found);
    components_.erase(found);
    result->owner_ = nullptr;
    return result;
}

TComponent* TComponent::FindComponent(std::string_view Name) const {
    // Empty names are valid for components, so this keeps a search for an empty name from matching
    // unnamed components.
    if (Name.empty())
        return nullptr;
    for (const auto& c : components_)
        if (SameIdent(c->name_, Name))
            return c.get();
    return nullptr;
}

void TComponent::GetChildren(const std::function<void(TComponent&)>& Proc) const {
    for (const auto& c : components_)
        Proc(*c);
}

TComponent* TComponent::AdoptChild(std::unique_ptr<TComponent> Child) {
    return &InsertComponent(std::move(Child));
}

} // namespace ferro
