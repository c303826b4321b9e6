/*
 * Lends register connections: Acquire identifies the register file by stat, reuses an idle
 * connection opened on that same file or opens a new one, and each lease's Giver later hands the
 * connection to GiveBack with the device and inode seen at acquisition.
 */
#include "server/protocol/register_pool.h"

#include <sys/stat.h>

namespace ferro {

DeviceRegisterPool::DeviceRegisterPool(std::string registerPath, std::size_t maxIdle)
    : path_(std::move(registerPath)), maxIdle_(maxIdle) {}

void DeviceRegisterPool::Giver::operator()(DeviceRegister* reg) const {
    // Ownership is taken first, so a Giver without a pool still deletes the connection.
    std::unique_ptr<DeviceRegister> owned(reg);
    if (pool_ != nullptr)
        pool_->GiveBack(std::move(owned), device_, inode_);
}

DeviceRegisterPool::Lease DeviceRegisterPool::Acquire() {
    struct stat st {};
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    std::unique_ptr<DeviceRegister> reg;
    {
        // Declared before the guard, `stale` is destroyed after the guard releases the lock.
        std::vector<std::unique_ptr<DeviceRegister>> stale;
        std::lock_guard<std::mutex> guard(lock_);
        if (!exists || st.st_dev != device_ || st.st_ino != inode_) {
            stale.swap(idle_); // closed after the lock is left
            device_ = exists ? st.st_dev : 0;
            inode_ = exists ? st.st_ino : 0;
        } else if (!idle_.empty()) {
            reg = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (!reg) {
        reg = std::make_unique<DeviceRegister>(path_);
        reg->ShareWrites(&writes_);
    }
    // The lease carries the identity stat saw now; if the file is replaced before it returns,
    // GiveBack's compare rejects it.
    return Lease(reg.release(), Giver(this, st.st_dev, st.st_ino));
}

void DeviceRegisterPool::GiveBack(std::unique_ptr<DeviceRegister> reg, dev_t device, ino_t inode) {
    // A transaction left open is ended by closing the connection. A
    // connection that is not kept closes when `reg` goes, after the lock.
    if (reg->Database().InTransaction())
        return;
    std::lock_guard<std::mutex> guard(lock_);
    // A connection whose file changed while it was lent, or one over maxIdle_, is closed when
    // `reg` goes after the lock.
    if (device == device_ && inode == inode_ && idle_.size() < maxIdle_)
        idle_.push_back(std::move(reg));
}

std::size_t DeviceRegisterPool::IdleCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return idle_.size();
}

} // namespace ferro
