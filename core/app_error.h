#pragma once

#include <exception>

#include <QString>

namespace tessoral {

// A failing file or JPEG operation. Carries the text the user sees; only the handler
// wrapper (errorReport) shows it.
class AppError : public std::exception {
public:
    explicit AppError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// What the user reads when memory runs out.
inline QString notEnoughMemory() {
    return QStringLiteral("Not enough memory to finish this action");
}

// ... and when it runs out while a photo is read, stamped or written.
inline QString notEnoughMemoryFor(const QString& path) {
    return QStringLiteral("Not enough memory for the photo \"%1\"").arg(path);
}

}  // namespace tessoral
