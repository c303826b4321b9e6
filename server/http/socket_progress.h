#pragma once

#include <cstdint>
#include <optional>

namespace ferro {

// The bytes the peer of a TCP socket has acknowledged since the connection
// began: how much of what was written the client has taken (its system
// holds them), whatever still waits in this side's send buffer. Nothing
// when the system does not tell.
std::optional<std::uint64_t> BytesAcknowledged(int socket);

} // namespace ferro
