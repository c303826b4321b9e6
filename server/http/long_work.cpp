#include "server/http/long_work.h"

namespace ferro {

std::shared_ptr<Cancellation> BeginLongWork() {
    return std::make_shared<Cancellation>();
}

} // namespace ferro
