/*
 * Keeps one running copy of the console per user. A lock file with a stale time of zero decides
 * which process is first, and that process also serves a local socket next to the lock.
 * IsAlreadyRunning takes the lock and, when it gets it, calls Listen. A later copy, finding the
 * lock held, calls ActivateFirstInstance, which sends one request line and waits for one reply
 * line. The first copy runs onActivate_ for each exact request, and HandOverToFirstInstance chains
 * these steps for a start.
 */
#include "console/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QWidget>
#include <stdexcept>

namespace ferro {

namespace {

// Both messages end in a newline so each side can wait for a whole line; the 3000 ms limit applies
// to each wait step separately, not to the exchange as a whole.
constexpr QByteArrayView kActivateRequest = "activate\n";
constexpr QByteArrayView kActivateReply = "ok\n";
constexpr int kActivateWaitMs = 3000;

} // namespace

SingleInstance::SingleInstance(QString folder) : folder_(std::move(folder)) {
    if (folder_.isEmpty())
        folder_ = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder_.isEmpty())
        folder_ = QDir::tempPath();
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::SocketPath(const QString& name) const {
    return QDir(folder_).filePath(name + QStringLiteral(".socket"));
}

bool SingleInstance::IsAlreadyRunning(const QString& name) {
    // Drops any earlier server first; assigning lock_ then destroys the earlier lock, so a second
    // call keeps only the new name's lock and socket.
    server_.reset();
    lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(name + QStringLiteral(".lock")));
    // Only a lock whose process has ended is stale, however old it is.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        Listen(name);
        return false;
    }
    // LockFailedError means another process holds the lock; any other error (permission, unknown)
    // is a failure to make the lock at all, so the lock object is dropped before throwing.
    if (lock_->error() == QLockFile::LockFailedError)
        return true;
    lock_.reset();
    throw std::runtime_error("CreateMutex failed.");
}

void SingleInstance::Listen(const QString& name) {
    const QString path = SocketPath(name);
    // A socket left by a copy that crashed; the lock says no copy runs.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // On failure this copy still holds the lock and reports itself as first, but a second copy
    // cannot bring it forward.
    if (!server_->listen(path)) {
        server_.reset();
        return;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // readyRead can fire on a partial line; nothing is done until a full line is
                // buffered, and readLine reads at most 64 bytes of it.
                if (!socket->canReadLine())
                    return;
                const QByteArray request = socket->readLine(64);
                if (request != kActivateRequest) {
                    socket->disconnectFromServer();
                    return;
                }
                if (onActivate_)
                    onActivate_();
                socket->write(kActivateReply.data(), kActivateReply.size());
                socket->flush();
                socket->disconnectFromServer();
            });
        }
    });
}

bool SingleInstance::ActivateFirstInstance(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath(name));
    if (!socket.waitForConnected(kActivateWaitMs))
        return false;
    socket.write(kActivateRequest.data(), kActivateRequest.size());
    if (!socket.waitForBytesWritten(kActivateWaitMs))
        return false;
    QByteArray reply;
    // Collects bytes until a newline arrives or one wait times out; a reply cut short or anything
    // other than exactly "ok\n" counts as no answer.
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(kActivateWaitMs))
            break;
        reply += socket.readAll();
    }
    return reply == kActivateReply;
}

bool HandOverToFirstInstance(SingleInstance& instance, const QString& name,
                             const std::function<void(const QString&)>& showInfo) {
    if (!instance.IsAlreadyRunning(name))
        return false;
    showInfo(QObject::tr("Kestrum Ferrolink Console is already running."));
    // Its result is ignored: this copy ends whether or not the first one answered.
    instance.ActivateFirstInstance(name);
    return true;
}

void BringWindowForward(QWidget& window) {
    // Clears only the minimised bit and adds the active bit, so other state flags such as
    // maximised survive the restore.
    if (window.isMinimized())
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace ferro
