/*
 * Decides by a file lock whether this process is the running application, and passes arguments
 * between launches over a local socket. claim() takes the lock and then listens; if the lock is
 * held, handOver() connects to the holder, sends one line of JSON and waits for the
 * acknowledgement. On the other side acceptConnections() checks the sender, gathers the line,
 * acknowledges it and emits the arguments. Both ends compare the peer's user with their own.
 */
#include "app/tray/SingleInstance.h"

#include "platform/Storage/XdgDirs.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune::tray {

namespace {

// Applies to both ends, and the sender counts the closing newline too.
constexpr qint64 maxMessageBytes = 64 * 1024;
constexpr int handOverMilliseconds = 5000;
const QByteArray acknowledgement = "ok\n";

QString socketPath(const std::filesystem::path& folder) {
    return QString::fromStdString((folder / "instance").string());
}

// The peer at the other end of a local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const auto fd = static_cast<int>(socket.socketDescriptor());
    // If the credentials cannot be read, the peer counts as a stranger.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
}

}  // namespace

std::filesystem::path SingleInstance::defaultFolder() {
    if (auto runtime = xdg::runtimeDir(); !runtime.empty()) return runtime / "varno";
    // The temporary folder is shared between users, so the user id keeps their folders apart: user
    // 1000 gets varno-1000.
    return xdg::tempDir() / ("varno-" + std::to_string(::geteuid()));
}

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // The socket is closed while the lock is still held, so a new launch cannot start listening on
    // the same path in between and have its socket removed.
    server_.close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments) {
    try {
        directory_ = openPrivateDirectory(folder_);
    } catch (const FileError& error) {
        error_ = QString::fromUtf8(error.what());
        return Role::failed;
    }
    // Close-on-exec matters because a program started from here would otherwise inherit the
    // descriptor and keep the lock after this process ends.
    lockFd_ = ::openat(directory_.fd(), "instance.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        error_ = QStringLiteral("open the instance lock: ") + QString::fromUtf8(std::strerror(errno));
        return Role::failed;
    }
    // The kernel drops the lock when its holder ends, even by a crash, so a leftover lock file
    // blocks nobody.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        if (errno != EWOULDBLOCK) {
            error_ = QStringLiteral("take the instance lock: ") + QString::fromUtf8(std::strerror(errno));
            return Role::failed;
        }
        return handOver(arguments) ? Role::handedOver : Role::failed;
    }
    // The lock is ours: a socket left by an earlier run is stale.
    QLocalServer::removeServer(socketPath(folder_));
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath(folder_))) {
        error_ = QStringLiteral("listen for later launches: ") + server_.errorString();
        return Role::failed;
    }
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Role::running;
}

bool SingleInstance::handOver(const QStringList& arguments) {
    // JSON escapes line breaks inside strings, so the first raw newline marks the end of the
    // message.
    const QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
    if (message.size() > maxMessageBytes) {
        error_ = QStringLiteral("the arguments are too long to hand over");
        return false;
    }
    // The running application may hold the lock a moment before it listens.
    const QDeadlineTimer deadline(handOverMilliseconds);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(folder_));
        if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            // A refused connection fails at once, so the pause keeps the retries from spinning
            // until the deadline.
            QThread::msleep(50);
            continue;
        }
        if (!peerIsThisUser(socket)) {
            error_ = QStringLiteral("the running application's socket belongs to another user");
            return false;
        }
        socket.write(message);
        QByteArray reply;
        // One deadline covers connecting and waiting for the reply. The loop also ends if the peer
        // disconnects, and once connected there is no second try.
        while (!reply.contains('\n') && socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            reply += socket.readAll();
        if (reply == acknowledgement) return true;
        error_ = QStringLiteral("the running application did not take the arguments");
        return false;
    }
    error_ = QStringLiteral("the running application does not answer");
    return false;
}

void SingleInstance::acceptConnections() {
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        // The message may arrive in pieces, so each connection keeps its own buffer between reads.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // Stops a sender that never ends its line from filling memory.
            if (buffer->size() > maxMessageBytes) {
                socket->abort();
                return;
            }
            const auto newline = buffer->indexOf('\n');
            if (newline < 0) return;
            const QJsonDocument document = QJsonDocument::fromJson(buffer->left(newline));
            buffer->clear();
            if (!document.isArray()) {
                // Aborting without an acknowledgement makes the sender's handOver() fail. The
                // socket is deleted later, so it stays valid until this handler returns.
                socket->abort();
                return;
            }
            QStringList arguments;
            for (const auto& value : document.array()) {
                if (!value.isString()) {
                    socket->abort();
                    return;
                }
                arguments << value.toString();
            }
            // The reply goes out before the signal, so the later launch need not wait for whatever
            // the receivers do.
            socket->write(acknowledgement);
            socket->flush();
            socket->disconnectFromServer();
            emit argumentsReceived(arguments);
        });
    }
}

}  // namespace kestrune::tray
