#include "server/http/long_work.h"

namespace ferro {

namespace {

// The host of the handler that runs on this thread, if any.
thread_local LongWorkHost* currentHost = nullptr;

} // namespace

std::shared_ptr<Cancellation> BeginLongWork() {
    if (currentHost == nullptr)
        return std::make_shared<Cancellation>();
    return currentHost->BeginLongWork();
}

LongWorkScope::LongWorkScope(LongWorkHost& host) : previous_(currentHost) {
    currentHost = &host;
}

LongWorkScope::~LongWorkScope() {
    currentHost = previous_;
}

} // namespace ferro
