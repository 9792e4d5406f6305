#pragma once

#include <optional>
#include <ostream>

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/files/native_name.h"

// Readable QStrings and colours in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QColor& color, std::ostream* os) {
    *os << color.name(QColor::HexArgb).toStdString();
}

namespace tessoral {
// A path's bytes as they are, in quotes.
inline void PrintTo(const FilePath& path, std::ostream* os) {
    *os << '"' << path.native().toStdString() << '"';
}
}  // namespace tessoral

namespace tessoral::test {

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> old_;
};

// A private home for one test: its own settings folder, runtime folder and working directory,
// so that no test sees another's settings or the developer's own.
class TestHome {
public:
    TestHome();
    ~TestHome();

    QString path() const { return dir_.path(); }
    QString configDir() const { return path() + QStringLiteral("/config"); }
    QString storePath() const { return configDir() + QStringLiteral("/Brovik/Tessoral.reg"); }
    QString appDir() const { return path() + QStringLiteral("/app"); }
    // The desktop's Trash of this home (nothing a test does reaches the user's own).
    QString trashDir() const { return path() + QStringLiteral("/data/Trash"); }

    // Writes the store file as given (the header line included when `withHeader`).
    void writeStore(const QByteArray& text, bool withHeader = true) const;
    QByteArray readStore() const;
    // Copies the shipped language files into <appDir>/Languages.
    void installLanguages() const;
    void writeFile(const QString& relativePath, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
    QString oldCwd_;
    ScopedEnv config_;
    ScopedEnv runtime_;
    ScopedEnv state_;
    ScopedEnv data_;
};

QByteArray readFile(const QString& path);

// The child of `window` named `name`; a missing one fails the test.
template <typename T>
T* control(const QObject& window, const char* name) {
    T* widget = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(widget) << "no control " << name;
    return widget;
}

}  // namespace tessoral::test
