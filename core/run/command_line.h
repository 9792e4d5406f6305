#pragma once

#include <optional>

#include <QColor>
#include <QString>
#include <QStringList>

#include "core/files/native_name.h"
#include "core/run/sign_options.h"
#include "core/stamp/signature_layout.h"

namespace tessoral {

// What `tessoral --sign` is asked to do. Every setting starts as on a first start of the window,
// never from the settings store, so that a script gives the same result on every machine.
struct SignCommand {
    enum class Text { FileDate, DateTaken, Own };

    QList<FilePath> paths;  // one folder, or photo files
    Text text = Text::FileDate;
    QString ownText;
    Placement placement = Placement::BottomRight;
    QString family;                   // empty: the window's first-start face
    int size = 24;                    // cell height in photo pixels
    std::optional<double> sizeShare;  // or this percentage of the photo's shorter side
    QColor color = Qt::black;
    SignOptions options;
    bool overwrite = false;  // signed copies already there are replaced
    bool recursive = false;  // a folder's subfolders are signed too
};

struct CommandLine {
    enum class Mode { Window, Sign, Help, Version };

    Mode mode = Mode::Window;
    SignCommand sign;
    QList<FilePath> open;  // for the window: a folder, or photos to check in theirs
    QString error;         // set when the arguments cannot be taken; nothing is to be done then
};

// The program's arguments, without its own name, by their bytes as file names are
// (decodeFileName): QCoreApplication::arguments() would lose the bytes that are not UTF-8.
QStringList commandLineArguments(int argc, const char* const* argv);

// Reads the program's arguments, without the program's own name.
CommandLine parseCommandLine(const QStringList& arguments);

// The text `--help` prints.
QString commandLineHelp();

}  // namespace tessoral
