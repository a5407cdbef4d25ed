/*
 * Hands a start request from a newly started program to one already running, over a local socket.
 * forward is the sending side, listen and accept the receiving side; they share the path and the
 * frame format, a 4-byte big-endian length followed by the encoded request. The receiver replies
 * with the single byte "1" when the frame is complete and calls the handler after that.
 */
#include "shell/ui/instance_link.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 1000;
// A request names one connection string and a few paths.
constexpr quint32 MaxMessageBytes = 1 << 20;

// Asks the kernel for the uid of the process at the other end. A failed query counts as a
// different user, so accept drops the connection.
bool peerIsThisUser(const QLocalSocket &socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(
               int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length)
               == 0
           && credentials.uid == getuid();
}

} // namespace

InstanceLink::InstanceLink(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(socketPath.isEmpty() ? defaultSocketPath() : std::move(socketPath))
{}

InstanceLink::~InstanceLink() = default;

QString InstanceLink::defaultSocketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/welkor.socket");
    // The temp folder is shared between users, so the uid in the name keeps their sockets apart.
    return QDir::tempPath() + QStringLiteral("/welkor-%1.socket").arg(getuid());
}

bool InstanceLink::forward(const StartRequest &request) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(WaitMs))
        return false;
    const QByteArray message = encodeStartRequest(request);
    QByteArray frame(4, '\0');
    // A message of 300 bytes gets the header 00 00 01 2C.
    qToBigEndian<quint32>(quint32(message.size()), frame.data());
    frame += message;
    socket.write(frame);
    if (!socket.waitForBytesWritten(WaitMs))
        return false;
    // The running instance answers once it has the whole request.
    return socket.waitForReadyRead(WaitMs) && socket.read(1) == "1";
}

bool InstanceLink::listen(std::function<void(const StartRequest &)> handler)
{
    m_handler = std::move(handler);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a program that ended without removing it answers no one.
    QLocalSocket probe;
    probe.connectToServer(m_socketPath);
    if (probe.waitForConnected(200))
        return false; // another instance listens already
    // Removes the socket file even if a server still uses it, so this must come after the probe
    // found no one listening.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &InstanceLink::accept);
    return true;
}

void InstanceLink::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < 4)
                return;
            // Data may arrive in pieces. Peeking leaves the header in the buffer, so an incomplete
            // frame is simply measured again at the next readyRead.
            QByteArray head = socket->peek(4);
            const quint32 size = qFromBigEndian<quint32>(head.constData());
            if (size > MaxMessageBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(4 + size))
                return;
            socket->read(4);
            const StartRequest request = decodeStartRequest(socket->read(size));
            socket->write("1");
            socket->flush();
            socket->disconnectFromServer();
            if (request.action == StartRequest::Action::Run && m_handler)
                m_handler(request);
        });
    }
}
