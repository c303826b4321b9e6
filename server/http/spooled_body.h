#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferro {

// A request body kept in an unnamed temporary file instead of memory: the
// file has no name from the start (or loses it at once), so it goes with
// its descriptor whatever happens to the request.
class SpooledBody {
public:
    // Creates the file in `folder`, else (and when `folder` is empty) in the
    // system's temporary folder. Throws std::system_error.
    explicit SpooledBody(const std::string& folder);
    ~SpooledBody();
    SpooledBody(const SpooledBody&) = delete;
    SpooledBody& operator=(const SpooledBody&) = delete;

    // Appends bytes at the end. Throws std::system_error.
    void Append(std::string_view bytes);

    std::uint64_t size() const { return size_; }
    // Up to `count` bytes from `offset` into `out`; fewer only at the end.
    // Throws std::system_error.
    std::size_t ReadAt(std::uint64_t offset, char* out, std::size_t count) const;
    // The bytes from `offset` on, at most `count`.
    std::string Read(std::uint64_t offset, std::size_t count) const;
    // The whole body.
    std::string ReadAll() const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace ferro
