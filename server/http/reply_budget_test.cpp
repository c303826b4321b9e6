#include "server/http/reply_budget.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

// An address holds at most its share beside its first reply; the whole
// budget bounds every address; given-back room is taken again.
TEST(ReplyBudget, SharesPerAddressAndTheWhole) {
    ReplyBudget budget(1000, 250);
    EXPECT_TRUE(budget.TryAcquire("a", 600)); // its only reply: over the share
    EXPECT_FALSE(budget.TryAcquire("a", 1));  // beside it: over the share
    EXPECT_TRUE(budget.TryAcquire("b", 200));
    EXPECT_TRUE(budget.TryAcquire("b", 50));
    EXPECT_FALSE(budget.TryAcquire("b", 1));
    EXPECT_FALSE(budget.TryAcquire("c", 151)); // over the whole
    EXPECT_TRUE(budget.TryAcquire("c", 150));
    EXPECT_EQ(budget.used(), 1000u);
    {
        ReplyReservation held(budget, "a", 600); // gives a's room back
    }
    EXPECT_EQ(budget.used(), 400u);
    EXPECT_TRUE(budget.TryAcquire("a", 250));
    EXPECT_FALSE(budget.TryAcquire("a", 1));
    EXPECT_FALSE(budget.TryAcquire("d", 1001)); // never fits
}

} // namespace
} // namespace ferro
