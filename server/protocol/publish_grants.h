#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace ferro {

// The addresses from which the design tool has shown the server password
// (a successful "list" or "login"), for the publishing commands, which carry
// no key of their own. A grant lasts for a given time from its last renewal.
// Safe for any number of threads.
class PublishGrants {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Grants or renews `address` as of `now`; expired grants are dropped on
    // the way, so the table only holds live ones.
    void Grant(const std::string& address, TimePoint now, std::chrono::minutes lifetime);
    // Whether `address` holds a grant younger than `lifetime` at `now`.
    bool IsGranted(const std::string& address, TimePoint now, std::chrono::minutes lifetime) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, TimePoint> granted_;
};

} // namespace ferro
