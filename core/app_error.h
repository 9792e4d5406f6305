#pragma once

#include <exception>

#include <QString>
#include <QStringList>

namespace tessoral {

// A failing file or JPEG operation. Carries the text the user sees; only the handler
// wrapper (guarded) shows it.
//
// The text is made of parts, so that whoever learns more on the way up (the photo's path, what
// became of it) adds it, and the window and the command line lay it out alike: one line each
// for what went wrong, the path, what happened to the photo and what to do, and the library's or
// the system's code last, in brackets, for a bug report. Each part is in the user's language
// already.
class AppError : public std::exception {
public:
    struct Parts {
        QString what{};     // what went wrong, in plain words: a sentence
        QString path{};     // the file's path as displayFileName shows it
        QString outcome{};  // what happened to it: "The photo is left unchanged."
        QString advice{};   // what to do, where that helps
        QString code{};     // "JPEG error #53", say
    };

    // A message that is whole as it stands.
    explicit AppError(QString message) : AppError(Parts{.what = std::move(message)}) {}
    explicit AppError(Parts parts) : parts_(std::move(parts)) { compose(); }

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }
    const Parts& parts() const noexcept { return parts_; }

    // The same error naming `path`, unless it names a file already.
    AppError withPath(const QString& path) const {
        Parts parts = parts_;
        if (parts.path.isEmpty())
            parts.path = path;
        return AppError(std::move(parts));
    }
    // The same error telling what became of the file, unless it tells that already.
    AppError withOutcome(const QString& outcome) const {
        Parts parts = parts_;
        if (parts.outcome.isEmpty())
            parts.outcome = outcome;
        return AppError(std::move(parts));
    }

private:
    void compose() {
        QStringList lines{parts_.what};
        if (!parts_.path.isEmpty())
            lines << QLatin1Char('"') + parts_.path + QLatin1Char('"');
        for (const QString* part : {&parts_.outcome, &parts_.advice}) {
            if (!part->isEmpty())
                lines << *part;
        }
        if (!parts_.code.isEmpty())
            lines << QLatin1Char('[') + parts_.code + QLatin1Char(']');
        message_ = lines.join(QLatin1Char('\n'));
        utf8_ = message_.toUtf8();
    }

    Parts parts_;
    QString message_;
    QByteArray utf8_;
};

// What the user reads when memory runs out, in the program's language (file_errors.cpp).
QString notEnoughMemory();

// ... and when it runs out while the photo at `path` (as displayFileName shows it) is read,
// stamped or written.
AppError notEnoughMemoryFor(const QString& path);

}  // namespace tessoral
