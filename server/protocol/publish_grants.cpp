#include "server/protocol/publish_grants.h"

#include <iterator>

namespace ferro {

void PublishGrants::Grant(const std::string& address, TimePoint now,
                          std::chrono::minutes lifetime) {
    const std::lock_guard lock(mutex_);
    for (auto it = granted_.begin(); it != granted_.end();)
        it = now - it->second >= lifetime ? granted_.erase(it) : std::next(it);
    granted_[address] = now;
}

bool PublishGrants::IsGranted(const std::string& address, TimePoint now,
                              std::chrono::minutes lifetime) const {
    const std::lock_guard lock(mutex_);
    const auto it = granted_.find(address);
    // A clock set back makes a grant look younger; one from the future
    // counts as fresh.
    return it != granted_.end() && now - it->second < lifetime;
}

std::size_t PublishGrants::size() const {
    const std::lock_guard lock(mutex_);
    return granted_.size();
}

} // namespace ferro
