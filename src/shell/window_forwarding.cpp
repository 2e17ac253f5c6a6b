// One window for each program folder.
#include "shell/window_forwarding.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalSocket>
#include <cstdio>

#include "shell/main_window.h"
#include "state/flags.h"

namespace {

// Each side waits this long for the other; the running side answers from its event loop, which
// a modal box of its own still runs.
constexpr int kAnswerMs = 5000;

constexpr const char* kAsk = "show\n";
constexpr const char* kShown = "shown\n";
constexpr const char* kNotShown = "not shown\n";

}  // namespace

QString ForwardingName(const std::string& folder) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(folder), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QStringLiteral("quillon-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest));
}

bool BringRunningWindowForward() {
    QLocalSocket socket;
    socket.connectToServer(ForwardingName(programDir));
    if (!socket.waitForConnected(kAnswerMs)) {
        return false;
    }
    socket.write(kAsk);
    if (!socket.waitForBytesWritten(kAnswerMs)) {
        return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswerMs)) {
            return false;
        }
    }
    return socket.readLine() == kShown;
}

WindowForwarding::WindowForwarding(MainWindow& window) : window_(window) {
    // The folder lock is ours, so no tessel listens on the name: a socket file left there was
    // left by one that crashed.
    const QString name = ForwardingName(programDir);
    QLocalServer::removeServer(name);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name)) {
        std::fprintf(stderr, "tessel: a second start here cannot bring this window forward (%s)\n",
                     server_.errorString().toLocal8Bit().constData());
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* asking = server_.nextPendingConnection()) {
            connect(asking, &QLocalSocket::disconnected, asking, &QObject::deleteLater);
            connect(asking, &QLocalSocket::readyRead, this, [this, asking] {
                if (!asking->canReadLine()) {
                    return;
                }
                const bool asked = asking->readLine() == kAsk;
                if (asked) {
                    window_.ShowFromTray();
                }
                asking->write(asked && window_.isVisible() && !window_.isMinimized() ? kShown : kNotShown);
                asking->disconnectFromServer();
            });
        }
    });
}
