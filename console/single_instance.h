#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace ferro {

// The single-instance guard of the console. The first copy holds a lock
// file and listens on a local socket, both named after the single-instance
// name in the user's runtime folder; a second copy finds the lock held and
// asks the first one over the socket to come forward.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // folder: where the lock file and the socket lie; empty means the user's
    // runtime folder (XDG_RUNTIME_DIR, else a folder of the user's own under
    // the temporary folder).
    explicit SingleInstance(QString folder = QString());
    ~SingleInstance() override;

    // Takes the lock of that name and keeps it for this object's life; true
    // when another living process (or another guard) already holds it.
    // Throws std::runtime_error "CreateMutex failed." when the lock file
    // cannot be made at all. The first copy starts listening for requests.
    bool IsAlreadyRunning(const QString& name);

    // Asks the first copy to bring its window forward; true when it answered.
    bool ActivateFirstInstance(const QString& name);

    // Called in the first copy when a second copy asks it to come forward.
    void SetOnActivate(std::function<void()> handler) { onActivate_ = std::move(handler); }

    // The path of the local socket of a name.
    QString SocketPath(const QString& name) const;

private:
    void Listen(const QString& name);

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onActivate_;
};

// The console's single-instance name.
inline constexpr const char* kConsoleInstanceName = "KestrumFerrolinkConsole";

// The start of a copy of the console: when another copy runs, says so
// through showInfo ("Kestrum Ferrolink Console is already running."), asks
// that copy to come forward and returns true: this copy then ends. False
// when this copy is the first (it then holds the lock). Throws as
// IsAlreadyRunning does.
bool HandOverToFirstInstance(SingleInstance& instance, const QString& name,
                             const std::function<void(const QString&)>& showInfo);

// Brings a top-level window forward: restored when minimised, else raised
// and activated.
void BringWindowForward(class QWidget& window);

} // namespace ferro
