#pragma once

// The base classes of every object that form-file text holds: TPersistent
// (an object with published properties), TCollection and TCollectionItem (an
// owned list of items of one class), TComponent (a named object with a tag,
// owned components and children).
//
// A class joins the mechanism by deriving through TPublished and declaring
// its table (see published_property.h):
//
//   class TVariable : public TPublished<TVariable, TCollectionItem> {
//   public:
//       static TClassDecl Published();
//       std::string VariableName;
//       ...
//   };

#include "shared/common_errors.h"
#include "shared/published_property.h"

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

    virtual const TClassInfo& ClassType() const = 0;
    std::string_view ClassName() const { return ClassType().Name(); }

    // Copies Source into this object. The base version copies the published
    // properties (those not marked NoAssign or Legacy, and not read-only) when
    // Source is of exactly this class, nested objects and collections through
    // their own Assign; any other source fails with EConvertError "Cannot
    // assign a <source class> to a <target class>".
    virtual void Assign(const TPersistent& Source);

    // The root of the class information: no properties.
    static const TClassInfo& StaticClass();

protected:
    TPersistent() = default;
    void AssignProperties(const TPersistent& Source);
    [[noreturn]] void AssignError(const TPersistent& Source) const;
};

// Derive Self from Base through this template to give Self its class
// information, built once from Self::Published().
template <class Self, class Base>
class TPublished : public Base {
public:
    using Base::Base;

    static const TClassInfo& StaticClass() {
        static const TClassInfo info = MakeInfo();
        return info;
    }
    const TClassInfo& ClassType() const override { return StaticClass(); }

private:
    static TClassInfo MakeInfo() {
        TClassDecl decl = Self::Published();
        return TClassInfo(decl.Name, &Base::StaticClass(), std::move(decl.Properties));
    }
};

class TCollection;

class TCollectionItem : public TPublished<TCollectionItem, TPersistent> {
public:
    static TClassDecl Published() { return {"TCollectionItem", {}}; }

    TCollection* Collection() const { return collection_; }
    // The item's position in its collection; -1 without one.
    int Index() const;

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
};

// An ordered list of items of one class, which it owns.
class TCollection : public TPublished<TCollection, TPersistent> {
public:
    using TItemFactory = std::function<std::unique_ptr<TCollectionItem>()>;

    explicit TCollection(TItemFactory Factory, TPersistent* Owner = nullptr);
    ~TCollection() override;
    static TClassDecl Published() { return {"TCollection", {}}; }

    TPersistent* Owner() const { return owner_; }
    int Count() const { return static_cast<int>(items_.size()); }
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
    TItemFactory factory_;
    TPersistent* owner_;
    std::vector<std::unique_ptr<TCollectionItem>> items_;
};

// A collection with typed access to items of class TItem.
template <class TItem>
class TCollectionOf : public TCollection {
public:
    explicit TCollectionOf(TPersistent* Owner = nullptr)
        : TCollection([] { return std::make_unique<TItem>(); }, Owner) {}
    TItem& Items(int Index) const { return static_cast<TItem&>(TCollection::Items(Index)); }
    TItem& Add() { return static_cast<TItem&>(TCollection::Add()); }
    TItem& Insert(int Index) { return static_cast<TItem&>(TCollection::Insert(Index)); }
};

// Whether Name can name a component: empty, or a letter or "_" followed by
// letters, digits and "_".
bool IsValidIdent(std::string_view Name);

class TComponent : public TPublished<TComponent, TPersistent> {
public:
    TComponent() = default;
    // Frees the owned components, the last first.
    ~TComponent() override;
    // Name (never written as a property: the object line carries it) and Tag
    // (written when not 0).
    static TClassDecl Published();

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
