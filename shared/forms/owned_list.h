#pragma once

#include "shared/text/common_errors.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ferro {

// Throws EListError "List index out of bounds (n)": the one error of every
// list of the component framework.
[[noreturn]] void ThrowListIndexError(int index);

// An ordered list that owns its items and keeps each item's back-reference
// to the object that holds the list: set when an item joins, cleared when
// it leaves (before it is freed). The holder passes the pointer to the
// item's back-reference member, which it may reach as the item's friend.
// Items are freed the last first.
template <class Item, class Holder>
class OwnedList {
public:
    using BackReference = Holder* Item::*;

    OwnedList(Holder* holder, BackReference backReference)
        : holder_(holder), backReference_(backReference) {}
    ~OwnedList() { Clear(); }
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }

    Item& At(int index) const {
        CheckIndex(index, Count() - 1);
        return *items_[static_cast<std::size_t>(index)];
    }

    Item& Add(std::unique_ptr<Item> item) { return Insert(Count(), std::move(item)); }

    // index from 0 to Count. A null item is a logic error.
    Item& Insert(int index, std::unique_ptr<Item> item) {
        if (!item)
            throw std::invalid_argument("No item to add to the list");
        CheckIndex(index, Count());
        Item& result = *item;
        items_.insert(items_.begin() + index, std::move(item));
        result.*backReference_ = holder_;
        return result;
    }

    // The item leaves the list first, then it is freed.
    void Delete(int index) { Extract(index); }

    // Takes the item out of the list and hands it over.
    std::unique_ptr<Item> Extract(int index) {
        CheckIndex(index, Count() - 1);
        std::unique_ptr<Item> item = std::move(items_[static_cast<std::size_t>(index)]);
        items_.erase(items_.begin() + index);
        (*item).*backReference_ = nullptr;
        return item;
    }

    void Move(int fromIndex, int toIndex) {
        CheckIndex(fromIndex, Count() - 1);
        CheckIndex(toIndex, Count() - 1);
        std::unique_ptr<Item> item = std::move(items_[static_cast<std::size_t>(fromIndex)]);
        items_.erase(items_.begin() + fromIndex);
        items_.insert(items_.begin() + toIndex, std::move(item));
    }

    // Frees every item, the last first.
    void Clear() {
        while (!items_.empty()) {
            std::unique_ptr<Item> last = std::move(items_.back());
            items_.pop_back();
            (*last).*backReference_ = nullptr;
        }
    }

    // -1 when the item is not in the list.
    int IndexOf(const Item& item) const {
        const auto found = std::find_if(items_.begin(), items_.end(),
                                        [&](const auto& entry) { return entry.get() == &item; });
        return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
    }

    // Replaces every item by `items` (all made beforehand, so a failure
    // while making them changes nothing).
    void Replace(std::vector<std::unique_ptr<Item>> items) {
        for (const auto& item : items)
            if (!item)
                throw std::invalid_argument("No item to add to the list");
        Clear();
        items_ = std::move(items);
        for (auto& item : items_)
            (*item).*backReference_ = holder_;
    }

    // Iteration over the items in order.
    template <class Proc>
    void ForEach(Proc&& proc) const {
        for (const auto& item : items_)
            proc(*item);
    }

private:
    static void CheckIndex(int index, int last) {
        if (index < 0 || index > last)
            ThrowListIndexError(index);
    }

    Holder* holder_;
    BackReference backReference_;
    std::vector<std::unique_ptr<Item>> items_;
};

} // namespace ferro
