/*
 * Carries one activation request from a second process to the first over a Unix socket.
 * sendActivation encodes the request, sends it and waits for the answer, blocking its caller until
 * one deadline. At the other end InstanceChannel works from Qt signals: accept admits a peer, read
 * gathers bytes up to the first empty line, and decodeActivation checks them before the answer
 * goes out and activationRequested is emitted. Both ends compare the peer's user with their own
 * before exchanging data.
 */
#include "core/files/instance_channel.h"

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessoral {

namespace {

// Compared whole: a message with another first line is refused, whereas an unknown field name is
// merely skipped.
constexpr char kVersionLine[] = "tessoral-activate 1";
// sendActivation compares the reply with this byte for byte, so both ends must agree on it.
constexpr char kAnswer[] = "ok\n";
// More peers at once than a user starting copies by hand ever makes.
constexpr int kMaxPeers = 16;

// Printable ASCII: what a desktop's token is, and all that goes into the environment again.
bool isPlainText(const QByteArray& value) {
    for (const char c : value) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// Accepts letters, digits, "-._~" and whole %XX escapes, the form toPercentEncoding writes. The
// check comes before decoding, which would not report a broken escape.
bool isEncoded(const QByteArray& value) {
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '%') {
            // For "%4" the size is 2 and 0 + 2 >= 2 refuses it before reading past the end; "%41"
            // has size 3 and passes.
            if (i + 2 >= value.size() || !isxdigit(uchar(value[i + 1])) ||
                !isxdigit(uchar(value[i + 2])))
                return false;
            i += 2;
        } else if (!isalnum(uchar(c)) && c != '-' && c != '.' && c != '_' && c != '~') {
            return false;
        }
    }
    return true;
}

// lstat judges the name itself, so a symbolic link to a socket is refused.
bool isOwnSocket(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

// The kernel supplies these credentials for the connected socket; nothing the peer writes in its
// message affects them.
bool isOwnPeer(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Waits for `events` on `fd` until `deadline`; false when it passed first.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out anew each round, so a poll interrupted by a signal does not extend the wait.
        // Less than a millisecond left rounds down to 0 and counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left.count()));
        // An error or hang-up also wakes poll; the caller's next call on the socket is what
        // reports it.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Owns the descriptor and closes it on every return path; copying is deleted because two owners
// would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A name in a folder: no separator, no NUL, and no step up or in place.
bool isPlainName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

// Each line brings its own leading newline, so an empty list adds nothing and the message runs
// straight on to its end mark.
QByteArray photoLines(const QList<FilePath>& photos) {
    QByteArray lines;
    for (const FilePath& photo : photos)
        lines += "\nphoto=" + photo.native().toPercentEncoding();
    return lines;
}

}  // namespace

ActivationRequest ActivationRequest::ofThisProcess() {
    ActivationRequest request;
    request.activationToken = qgetenv("XDG_ACTIVATION_TOKEN");
    request.startupId = qgetenv("DESKTOP_STARTUP_ID");
    return request;
}

// Encoding turns a newline inside a value into %0A, and each line has at least its name, so the
// first empty line can only be the end of the message.
QByteArray encodeActivation(const ActivationRequest& request) {
    return QByteArray(kVersionLine) + "\ntoken=" + request.activationToken.toPercentEncoding() +
           "\nstartup-id=" + request.startupId.toPercentEncoding() +
           "\nfolder=" + request.folder.native().toPercentEncoding() + photoLines(request.photos) +
           "\n\n";
}

std::optional<ActivationRequest> decodeActivation(const QByteArray& message) {
    if (message.size() > kMaxActivationMessage || !message.endsWith("\n\n"))
        return std::nullopt;
    // Without its two closing newlines the text splits into just the version line and the fields,
    // with no empty lines at the end.
    const QList<QByteArray> lines = message.chopped(2).split('\n');
    if (lines.first() != kVersionLine)
        return std::nullopt;
    ActivationRequest request;
    bool seen[3] = {};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype equals = lines[i].indexOf('=');
        // Covers both a line without "=" (-1) and one with an empty name (0). The encoding is
        // checked even for names that are then skipped.
        if (equals <= 0 || !isEncoded(lines[i].mid(equals + 1)))
            return std::nullopt;
        const QByteArray name = lines[i].left(equals);
        const QByteArray value = QByteArray::fromPercentEncoding(lines[i].mid(equals + 1));
        // Stays -1 for photos and unknown names, which may therefore repeat; the three single
        // fields may each come once.
        int field = -1;
        if (name == "token" && isPlainText(value)) {
            field = 0;
            request.activationToken = value;
        } else if (name == "startup-id" && isPlainText(value)) {
            field = 1;
            request.startupId = value;
        } else if (name == "folder" && !value.contains('\0') &&
                   (value.isEmpty() || value.startsWith('/'))) {
            field = 2;
            request.folder = FilePath::fromNative(value);
        } else if (name == "photo" && isPlainName(value)) {
            request.photos.append(FilePath::fromNative(value));
        } else if (name == "token" || name == "startup-id" || name == "folder" || name == "photo") {
            return std::nullopt;
        }
        if (field >= 0) {
            if (seen[field])
                return std::nullopt;
            seen[field] = true;
        }
    }
    return request;
}

InstanceChannel::InstanceChannel(QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(kMaxPeers);
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::accept);
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::listen(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    // A socket left by a copy that died; unlink never follows a link, and fails on a folder.
    struct stat st {};
    if (::lstat(file.constData(), &st) == 0 && ::unlink(file.constData()) != 0)
        return false;
    // The old name has to be gone by now, since binding a socket fails where a file already
    // exists.
    if (!server_->listen(path))
        return false;
    if (!isOwnSocket(file) || ::chmod(file.constData(), 0600) != 0) {
        server_->close();
        return false;
    }
    return true;
}

void InstanceChannel::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // Accepted sockets are children of the server, the new one included: a count of 16 is
        // still admitted and 17 is refused. A socket awaiting deletion counts until it is gone.
        if (server_->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size() > kMaxPeers ||
            !isOwnPeer(peer->socketDescriptor())) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        // One byte past the largest message: a peer that fills it has sent too much.
        peer->setReadBufferSize(kMaxActivationMessage + 1);
        // A child of the peer, so it cannot fire after the peer is deleted. It is not restarted
        // when data arrives, so sending slowly gains no time.
        auto* timer = new QTimer(peer);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, peer, [peer] {
            peer->abort();
            peer->deleteLater();
        });
        timer->start(peerTimeout_);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { read(peer); });
        // Bytes may have arrived before readyRead was connected, and no further signal need come
        // for them.
        read(peer);
    }
}

void InstanceChannel::read(QLocalSocket* peer) {
    // Once answered or aborted, a peer is no longer in this state, so a late readyRead cannot emit
    // the request twice.
    if (peer->state() != QLocalSocket::ConnectedState)
        return;
    // Peeking leaves the bytes in the buffer, so each call sees the message from its start.
    const QByteArray data = peer->peek(kMaxActivationMessage + 1);
    const qsizetype end = data.indexOf("\n\n");
    if (end < 0 && data.size() <= kMaxActivationMessage)
        return;  // more to come
    // Without an end mark the buffer holds more than the limit here, so the peer is refused.
    // Otherwise decoding stops at the first empty line and whatever follows is ignored.
    const std::optional<ActivationRequest> request =
        end < 0 ? std::nullopt : decodeActivation(data.left(end + 2));
    if (!request) {
        peer->abort();
        peer->deleteLater();
        return;
    }
    peer->readAll();
    peer->write(kAnswer);
    peer->disconnectFromServer();
    Q_EMIT activationRequested(*request);
}

bool sendActivation(const QString& path, const ActivationRequest& request,
                    std::chrono::milliseconds timeout) {
    // One deadline covers connecting, sending and waiting for the answer together.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, which leaves a zero byte from the cleared address to
    // end it.
    if (path.isEmpty() || size_t(file.size()) >= sizeof address.sun_path || !isOwnSocket(file))
        return false;
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));

    const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || !waitFor(fd.get(), POLLOUT, deadline))
            return false;
        // Being writable only means the attempt has ended; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return false;
    }
    // The listener too must be this user's, whatever the file said a moment ago.
    if (!isOwnPeer(fd.get()))
        return false;

    const QByteArray message = encodeActivation(request);
    for (qsizetype sent = 0; sent < message.size();) {
        if (!waitFor(fd.get(), POLLOUT, deadline))
            return false;
        // A listener that has closed must give an error here; without MSG_NOSIGNAL the resulting
        // SIGPIPE would by default end the process.
        const ssize_t n = ::send(fd.get(), message.constData() + sent,
                                 size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // A send may take only part of the message; an interrupted or postponed one returns -1 and
        // counts as 0 bytes, to be tried again.
        sent += qMax<ssize_t>(n, 0);
    }
    QByteArray answer;
    // The array's closing NUL is not sent, so 3 bytes are awaited, in however many pieces they
    // come.
    while (answer.size() < qsizetype(sizeof kAnswer - 1)) {
        if (!waitFor(fd.get(), POLLIN, deadline))
            return false;
        char buffer[8];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        // The peer closed early: the short answer fails the comparison below, which is how a
        // refused message shows up here.
        if (n == 0)
            break;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        answer.append(buffer, qMax<ssize_t>(n, 0));
    }
    return answer == kAnswer;
}

}  // namespace tessoral
