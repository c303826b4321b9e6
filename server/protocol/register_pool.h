#pragma once

#include "shared/register/device_register.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ferro {

// Open connections to the device register, each lent to one request at a
// time and given back when the request ends, so that a request does not pay
// for opening the file, setting it up and compiling its statements. A
// connection given back inside a transaction, and any beyond `maxIdle`, is
// closed instead. When the register file has been replaced or removed since
// the idle connections were opened, they are closed and a new connection
// opens the file that is there now (or fails as opening it fails). The
// connections of one pool take turns on one in-process write lock and
// commit their row updates in shared batches (RegisterWrites).
class DeviceRegisterPool {
public:
    explicit DeviceRegisterPool(std::string registerPath, std::size_t maxIdle = 64);
    DeviceRegisterPool(const DeviceRegisterPool&) = delete;
    DeviceRegisterPool& operator=(const DeviceRegisterPool&) = delete;

    // Gives a connection back to the pool it came from, with the identity of
    // the file it was opened on.
    class Giver {
    public:
        Giver() = default;
        Giver(DeviceRegisterPool* pool, dev_t device, ino_t inode)
            : pool_(pool), device_(device), inode_(inode) {}
        void operator()(DeviceRegister* reg) const;

    private:
        DeviceRegisterPool* pool_ = nullptr;
        dev_t device_ = 0;
        ino_t inode_ = 0;
    };
    // A lent connection; it goes back to the pool when it goes.
    using Lease = std::unique_ptr<DeviceRegister, Giver>;

    // An idle connection, else a new one. Throws SqliteError when the file
    // cannot be opened.
    Lease Acquire();

    const std::string& RegisterPath() const { return path_; }
    std::size_t IdleCount() const;

private:
    void GiveBack(std::unique_ptr<DeviceRegister> reg, dev_t device, ino_t inode);

    std::string path_;
    std::size_t maxIdle_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<DeviceRegister>> idle_;
    // Shared by every connection of the pool for writing (see
    // DeviceRegister::ShareWrites).
    RegisterWrites writes_;
    // The file the idle connections belong to.
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace ferro
