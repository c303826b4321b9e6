/*
 * Checks the expiry arithmetic of PublishGrants at fixed time points: when a grant ends, renewal,
 * a lifetime shortened after granting, and the dropping of expired grants by Grant.
 */
#include "server/protocol/publish_grants.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using namespace std::chrono_literals;

TEST(PublishGrants, GrantLastsItsLifetimeFromTheLastRenewal) {
    PublishGrants grants;
    const PublishGrants::TimePoint t0{std::chrono::hours(1000)};
    const auto life = 480min;
    EXPECT_FALSE(grants.IsGranted("10.0.0.5", t0, life));

    grants.Grant("10.0.0.5", t0, life);
    EXPECT_TRUE(grants.IsGranted("10.0.0.5", t0 + life - 1s, life));
    // At t0 + 480min the age equals the lifetime, and the strict "<" makes the grant expired.
    EXPECT_FALSE(grants.IsGranted("10.0.0.5", t0 + life, life));
    EXPECT_FALSE(grants.IsGranted("10.0.0.6", t0, life));
    // A shorter lifetime set meanwhile counts at once.
    EXPECT_FALSE(grants.IsGranted("10.0.0.5", t0 + 11min, 10min));

    grants.Grant("10.0.0.5", t0 + 400min, life);
    // Renewed at t0 + 400min, the grant runs until t0 + 880min, so t0 + 540min is inside it.
    EXPECT_TRUE(grants.IsGranted("10.0.0.5", t0 + life + 60min, life));
}

TEST(PublishGrants, ExpiredGrantsAreDropped) {
    PublishGrants grants;
    const PublishGrants::TimePoint t0{std::chrono::hours(1000)};
    for (int i = 0; i < 100; ++i)
        grants.Grant("10.0.0." + std::to_string(i), t0, 5min);
    // At t0 + 5min each earlier grant is exactly 5min old, which ">=" drops, leaving only this
    // one.
    grants.Grant("10.0.1.1", t0 + 5min, 5min);
    EXPECT_EQ(grants.size(), 1u);
}

} // namespace
} // namespace ferro
