/*
 * Tests OwnedList through a holder whose entries point back to it: order after Add, Insert and
 * Move, the back-reference set when an entry joins and cleared by Extract, one EListError text for
 * each index outside the list, and how many entries Delete, Replace and the holder's end free.
 */
#include "shared/forms/owned_list.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

struct Holder;

struct Entry {
    explicit Entry(int v, int* freed = nullptr) : value(v), freedCounter(freed) {}
    ~Entry() {
        if (freedCounter != nullptr)
            *freedCounter += 1;
    }
    int value;
    // Counts destructor runs, so a test can tell how many entries the list freed; null turns the
    // counting off.
    int* freedCounter;
    Holder* holder = nullptr;
};

struct Holder {
    // The list gets this holder and the member to set, so every entry added points back here.
    OwnedList<Entry, Holder> list{this, &Entry::holder};
};

std::vector<int> Values(const OwnedList<Entry, Holder>& list) {
    std::vector<int> values;
    list.ForEach([&](const Entry& e) { values.push_back(e.value); });
    return values;
}

TEST(OwnedList, KeepsOrderAndBackReferences) {
    Holder holder;
    Entry& b = holder.list.Add(std::make_unique<Entry>(2));
    holder.list.Insert(0, std::make_unique<Entry>(1));
    holder.list.Add(std::make_unique<Entry>(3));
    EXPECT_EQ(Values(holder.list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(b.holder, &holder);
    EXPECT_EQ(holder.list.IndexOf(b), 1);

    // Move takes 1 out of [1,2,3], leaving [2,3], then inserts it at index 2, the end.
    holder.list.Move(0, 2);
    EXPECT_EQ(Values(holder.list), (std::vector<int>{2, 3, 1}));

    std::unique_ptr<Entry> taken = holder.list.Extract(0);
    EXPECT_EQ(taken->holder, nullptr);
    EXPECT_EQ(holder.list.IndexOf(*taken), -1);
    EXPECT_EQ(Values(holder.list), (std::vector<int>{3, 1}));
}

TEST(OwnedList, IndexesOutsideTheListAreOneError) {
    Holder holder;
    holder.list.Add(std::make_unique<Entry>(1));
    const auto expectIndexError = [](auto&& call, const char* text) {
        try {
            call();
            FAIL() << "no error";
        } catch (const EListError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    // With one item the last index is 0, so At(1) fails; Insert accepts up to Count, so only 2
    // fails there.
    expectIndexError([&] { holder.list.At(1); }, "List index out of bounds (1)");
    expectIndexError([&] { holder.list.At(-1); }, "List index out of bounds (-1)");
    expectIndexError([&] { holder.list.Insert(2, std::make_unique<Entry>(2)); },
                     "List index out of bounds (2)");
    expectIndexError([&] { holder.list.Delete(1); }, "List index out of bounds (1)");
    // The target index is checked against the last index too, so moving to Count is refused.
    expectIndexError([&] { holder.list.Move(0, 1); }, "List index out of bounds (1)");
    EXPECT_THROW(holder.list.Add(nullptr), std::invalid_argument);
    EXPECT_EQ(holder.list.Count(), 1);
}

TEST(OwnedList, FreesItemsOnDeleteClearReplaceAndDestruction) {
    int freed = 0;
    {
        Holder holder;
        for (int i = 0; i < 4; ++i)
            holder.list.Add(std::make_unique<Entry>(i, &freed));
        holder.list.Delete(0);
        EXPECT_EQ(freed, 1);
        std::vector<std::unique_ptr<Entry>> fresh;
        fresh.push_back(std::make_unique<Entry>(9, &freed));
        holder.list.Replace(std::move(fresh));
        // Three entries were left after Delete; Replace frees all of them, so 1 + 3 = 4.
        EXPECT_EQ(freed, 4);
        EXPECT_EQ(holder.list.At(0).holder, &holder);
    }
    // The replacing entry is freed with the holder.
    EXPECT_EQ(freed, 5);
}

} // namespace
} // namespace ferro
