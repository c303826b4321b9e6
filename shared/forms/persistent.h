#pragma once

// The base classes of every object that form-file text holds: TPersistent
// (an object with published properties), TCollection and TCollectionItem (an
// owned list of items of one class), TComponent (a named object with a tag,
// owned components and children).
//
// A class joins the mechanism by deriving through PublishedClass and declaring
// its table (see published_property.h):
//
//   class TVariable : public PublishedClass<TVariable, TCollectionItem> {
//   public:
//       static ClassDecl Published();
//       std::string VariableName;
//       ...
//   };

#include "shared/forms/owned_list.h"
#include "shared/forms/published_property.h"
#include "shared/text/common_errors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

// An invalid component name.
class EComponentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TPersistent {
public:
    virtual ~TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;

    virtual const ClassInfo& ClassType() const = 0;
    std::string_view ClassName() const { return ClassType().Name(); }

    // Copies Source into this object. The base version copies the published
    // properties (those not marked NoAssign or Legacy, and not read-only) when
    // Source is of exactly this class, nested objects and collections through
    // their own Assign; any other source fails with EConvertError "Cannot
    // assign a <source class> to a <target class>".
    virtual void Assign(const TPersistent& Source);

    // The root of the class information: no properties.
    static const ClassInfo& StaticClass();

protected:
    TPersistent() = default;
    void AssignProperties(const TPersistent& Source);
    [[noreturn]] void AssignError(const TPersistent& Source) const;
};

// Derive Self from Base through this template to give Self its class
// information, built once from Self::Published().
template <class Self, class Base>
class PublishedClass : public Base {
public:
    using Base::Base;

    static const ClassInfo& StaticClass() {
        static const ClassInfo info = MakeInfo();
        return info;
    }
    const ClassInfo& ClassType() const override { return StaticClass(); }

private:
    static ClassInfo MakeInfo() {
        ClassDecl decl = Self::Published();
        return ClassInfo(decl.Name, &Base::StaticClass(), std::move(decl.Properties));
    }
};

class TCollection;

class TCollectionItem : public PublishedClass<TCollectionItem, TPersistent> {
public:
    static ClassDecl Published() { return {"TCollectionItem", {}}; }

    TCollection* Collection() const { return collection_; }
    // The item's position in its collection; -1 without one.
    int Index() const;

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
};

// An ordered list of items of one class, which it owns.
class TCollection : public PublishedClass<TCollection, TPersistent> {
public:
    using ItemFactory = std::function<std::unique_ptr<TCollectionItem>()>;

    explicit TCollection(ItemFactory Factory, TPersistent* Owner = nullptr);
    ~TCollection() override;
    static ClassDecl Published() { return {"TCollection", {}}; }

    TPersistent* Owner() const { return owner_; }
    int Count() const { return items_.Count(); }
    // Each throws EListError for an index outside the list.
    TCollectionItem& Items(int Index) const;
    TCollectionItem& Add();
    TCollectionItem& Insert(int Index); // 0 to Count
    void Delete(int Index);
    void Move(int FromIndex, int ToIndex);
    void Clear();
    int IndexOf(const TCollectionItem& Item) const;

    // From another collection: the items are replaced by copies of Source's
    // items, each made by a new item's Assign. From anything else: an error.
    // Nothing changes when a copy fails.
    void Assign(const TPersistent& Source) override;

private:
    ItemFactory factory_;
    TPersistent* owner_;
    OwnedList<TCollectionItem, TCollection> items_{this, &TCollectionItem::collection_};
};

// A collection with typed access to items of class ItemType.
template <class ItemType>
class CollectionOf : public TCollection {
public:
    explicit CollectionOf(TPersistent* Owner = nullptr)
        : TCollection([] { return std::make_unique<ItemType>(); }, Owner) {}
    ItemType& Items(int Index) const { return static_cast<ItemType&>(TCollection::Items(Index)); }
    ItemType& Add() { return static_cast<ItemType&>(TCollection::Add()); }
    ItemType& Insert(int Index) { return static_cast<ItemType&>(TCollection::Insert(Index)); }
};

// Whether Name can name a component: empty, or a letter or "_" followed by
// letters, digits and "_".
bool IsValidIdent(std::string_view Name);

class TComponent : public PublishedClass<TComponent, TPersistent> {
public:
    TComponent() = default;
    // Frees the owned components, the last first.
    ~TComponent() override;
    // Name (never written as a property: the object line carries it) and Tag
    // (written when not 0).
    static ClassDecl Published();

    const std::string& Name() const { return name_; }
    // Throws EComponentError "'x' is not a valid component name".
    void SetName(std::string_view Name);
    std::int32_t Tag() const { return tag_; }
    void SetTag(std::int32_t Tag) { tag_ = Tag; }

    // Ownership: the owner frees its components.
    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent& Components(int Index) const; // EListError outside the list
    TComponent& InsertComponent(std::unique_ptr<TComponent> Component);
    template <class T>
    T& InsertComponent(std::unique_ptr<T> Component) {
        T& result = *Component;
        InsertComponent(std::unique_ptr<TComponent>(std::move(Component)));
        return result;
    }
    // Hands an owned component back to the caller; nullptr when not owned.
    std::unique_ptr<TComponent> RemoveComponent(TComponent& Component);
    // The first owned component of that name, ignoring letter case.
    TComponent* FindComponent(std::string_view Name) const;

    // The children that form-file text writes inside this component's block,
    // in order. The base class yields its owned components.
    virtual void GetChildren(const std::function<void(TComponent&)>& Proc) const;

    // Called by the form-file reader for a child block read inside this
    // component: the component takes the new child and returns it, or
    // returns nullptr when it cannot hold a child of that class (the child is
    // then freed and its block skipped). The base class owns it.
    virtual TComponent* AdoptChild(std::unique_ptr<TComponent> Child);

private:
    std::string name_;
    std::int32_t tag_ = 0;
    TComponent* owner_ = nullptr;
    std::vector<std::unique_ptr<TComponent>> components_;
};

} // namespace ferro
