#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferro {

// Bytes of a reply body made while the reply is sent, so that a large body
// is never held whole: the length is known before the first byte goes out.
// A producer is used once, from its first byte to its last.
class HttpBodyProducer {
public:
    virtual ~HttpBodyProducer() = default;
    // How many bytes the producer gives in all.
    virtual std::uint64_t size() const = 0;
    // Appends the next bytes, at least one and at most maxBytes, while any
    // are left. Throws when they cannot be made (the reply is then cut
    // short and the connection closed).
    virtual void Produce(std::string& out, std::size_t maxBytes) = 0;
};

// Appends every byte of a producer at once (using it up). Throws
// std::runtime_error when it gives other than size() bytes.
inline void AppendAllProduced(std::string& out, HttpBodyProducer& producer) {
    const std::uint64_t size = producer.size();
    out.reserve(out.size() + static_cast<std::size_t>(size));
    const std::size_t end = out.size() + static_cast<std::size_t>(size);
    while (out.size() < end) {
        const std::size_t before = out.size();
        producer.Produce(out, end - out.size());
        if (out.size() == before || out.size() > end)
            throw std::runtime_error("A streamed reply text is not of its length");
    }
}

// One segment of a reply body: ready text of its own, ready text shared
// with others (sent from where it is, never copied; then `text` is unused),
// or a producer (then both texts are unused).
struct HttpBodySegment {
    std::string text{};
    std::shared_ptr<HttpBodyProducer> producer{};
    std::shared_ptr<const std::string> shared{};

    std::uint64_t size() const { return producer ? producer->size() : ReadyText().size(); }
    // The text of a segment without a producer.
    std::string_view ReadyText() const { return shared ? std::string_view(*shared) : text; }
};

} // namespace ferro
