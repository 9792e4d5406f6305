#pragma once

#include <QString>

#include "core/app_error.h"
#include "core/files/native_name.h"

namespace tessoral {

// What a failing system call on a photo means to the person at the screen, in the program's
// language: the reason in plain words, what to do about it, and the system's name for it.
enum class FileAccess { Read, Write };

// A text of the language file's [Errors] section, `english` where it has none.
QString errorText(QStringView key, const char* english);

// "the disk is full"; the system's own words for a reason we have none of our own for.
QString plainReason(int error, FileAccess access);
// "Choose a folder you can write to."; empty where there is nothing the user can do.
QString adviceFor(int error);
// The system's name for the error, "ENOSPC", for a bug report.
QString errorName(int error);

// What became of a photo that could not be signed.
QString photoLeftUnchanged();
QString photoCompletedAtNextStart();
// What to do about a photo that is not the one listed any more.
QString readFolderAgain();

// "Cannot open file: <reason>." naming `path`.
AppError cannotOpenFile(const FilePath& path, int error);

}  // namespace tessoral
