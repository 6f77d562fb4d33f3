#pragma once

#include "platform/Storage/PrivateFiles.h"

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <filesystem>
#include <memory>

namespace kestrune::tray {

// One running application per user. The first launch holds a lock and listens on a local socket, both
// in a folder only the user can enter; a later launch hands its arguments to the running one and ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        running,     // this process is the one running application
        handedOver,  // the running one took the arguments; this process ends
        failed,      // neither: the folder or the socket could not be used
    };

    // $XDG_RUNTIME_DIR/varno, or varno-<uid> in the temporary folder when there is no runtime folder.
    static std::filesystem::path defaultFolder();

    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running application, or hands `arguments` (the program first) to it, waiting up to a
    // few seconds for it to take them.
    Role claim(const QStringList& arguments);

    // Why claim() failed.
    const QString& error() const { return error_; }

signals:
    // A later launch's arguments, the program first; on the GUI thread.
    void argumentsReceived(const QStringList& arguments);

private:
    void acceptConnections();
    bool handOver(const QStringList& arguments);

    const std::filesystem::path folder_;
    DirectoryHandle directory_;
    int lockFd_ = -1;
    QLocalServer server_;
    QString error_;
};

}  // namespace kestrune::tray
