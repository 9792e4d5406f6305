#pragma once

#include <QByteArray>
#include <QString>

// The user's own folders: the home folder, and the places under it the desktop's conventions give
// settings, data and cache files.
namespace tessoral {

// $HOME by its bytes when it is an absolute path, as every desktop program reads it; else the
// password database's home of the user; "/" when there is none.
QByteArray homeFolder();

enum class UserFolder {
    Config,  // $XDG_CONFIG_HOME, else ~/.config
    Data,    // $XDG_DATA_HOME, else ~/.local/share
    Cache,   // $XDG_CACHE_HOME, else ~/.cache
};

// The folder as QStandardPaths gives it, but for a relative setting (of the XDG variable or of
// HOME), which is ignored for the folder under homeFolder(). As Qt decodes the variables, bytes
// of theirs that are not UTF-8 come as U+FFFD.
QString userFolder(UserFolder folder);

}  // namespace tessoral
