#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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

// One segment of a reply body: ready text, or a producer (then `text` is
// unused).
struct HttpBodySegment {
    std::string text;
    std::shared_ptr<HttpBodyProducer> producer;

    std::uint64_t size() const { return producer ? producer->size() : text.size(); }
};

} // namespace ferro
