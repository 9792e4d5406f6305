#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "core/files/native_name.h"

class QLocalServer;
class QLocalSocket;

namespace tessoral {

// What a second copy asks of the first: to come forward, with what the desktop gave the second
// copy for it, and a folder to open (none when empty) with the photos of it to check (all when
// none are named).
struct ActivationRequest {
    QByteArray activationToken;  // Wayland's XDG_ACTIVATION_TOKEN
    QByteArray startupId;        // X11's DESKTOP_STARTUP_ID
    FilePath folder;
    QList<FilePath> photos;  // names in `folder`

    // From the variables the desktop sets for a program it starts.
    static ActivationRequest ofThisProcess();
    friend bool operator==(const ActivationRequest&, const ActivationRequest&) = default;
};

// The message on the wire: a version line, then "name=value" lines with the values
// percent-encoded, then an empty line; "photo" may come again and again. Names a later version
// adds are skipped. A file manager's selection of some thousand photos fits.
inline constexpr qsizetype kMaxActivationMessage = 1 << 20;
QByteArray encodeActivation(const ActivationRequest& request);
// Nothing for a message that is not whole, not of this version, or not well formed.
std::optional<ActivationRequest> decodeActivation(const QByteArray& message);

// The first copy's end of the channel beside the lock: a local socket only this user can reach.
// Each peer gets one message, bounded in size and time; anything else closes its connection.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Listens at `path`. Call it only while holding the lock: whatever is at the path then is
    // left by a copy that died, and goes.
    bool listen(const QString& path);
    void setPeerTimeout(std::chrono::milliseconds timeout) { peerTimeout_ = timeout; }

Q_SIGNALS:
    void activationRequested(const tessoral::ActivationRequest& request);

private:
    void accept();
    void read(QLocalSocket* peer);

    QLocalServer* server_;
    std::chrono::milliseconds peerTimeout_{2000};
};

// The second copy's end: sends `request` to the first through the socket at `path` and waits
// for its answer. False when the path is not this user's socket, nobody listens, or no answer
// came within `timeout`.
bool sendActivation(const QString& path, const ActivationRequest& request,
                    std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace tessoral
