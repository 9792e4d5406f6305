/*
 * Turns errno values and failures into the texts and AppError values shown to the user. Most
 * functions pass a key and an English text through errorText, so the wording follows the language
 * file. plainReason gives a lower-case fragment without a full stop, as cannotOpenFile sets it
 * inside a sentence, while adviceFor gives whole sentences. errorName stays untranslated and
 * travels as the error's code.
 */
#include "core/files/file_errors.h"

#include <cerrno>
#include <cstring>

#include "core/app_state.h"
#include "core/files/native_name.h"

namespace tessoral {

QString errorText(QStringView key, const char* english) {
    return LangText(u"Errors", key, QString::fromUtf8(english));
}

QString notEnoughMemory() {
    return errorText(u"NoMemory", "There is not enough memory to finish this action.");
}

AppError notEnoughMemoryFor(const QString& path) {
    return AppError(AppError::Parts{
        .what = errorText(u"NoMemoryForPhoto", "There is not enough memory for this photo."),
        .path = path,
    });
}

// The access only matters for EACCES and EPERM; the other reasons read the same for reading and
// writing.
QString plainReason(int error, FileAccess access) {
    switch (error) {
        case EACCES:
        case EPERM:
            return access == FileAccess::Read
                       ? errorText(u"NoReadPermission", "you have no permission to read it")
                       : errorText(u"NoWritePermission",
                                   "you have no permission to write to it or to its folder");
        case EROFS:
            return errorText(u"ReadOnlyDisk", "the disk is read-only");
        case ENOSPC:
            return errorText(u"DiskFull", "the disk is full");
        case EDQUOT:
            return errorText(u"QuotaFull", "your disk quota is used up");
        case ENOENT:
            return errorText(u"NotThere", "it is no longer there");
        case EISDIR:
            return errorText(u"IsFolder", "it is a folder");
        case EIO:
            return errorText(u"DiskFault", "the disk reported a fault");
        // An open with O_NOFOLLOW fails with ELOOP when the last name is a symbolic link.
        case ELOOP:
            return errorText(u"LinkInTheWay",
                             "a link is in the way, and copies are never written through one");
        default: {
            // The system's words, inside our sentence.
            const QString words = QString::fromLocal8Bit(std::strerror(error));
            // Only the first letter is lowered, so capitals further on survive: "Invalid argument"
            // becomes "invalid argument".
            return words.left(1).toLower() + words.mid(1);
        }
    }
}

QString adviceFor(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return errorText(u"ChooseFolder", "Choose a folder you can write to.");
        case ENOSPC:
        case EDQUOT:
            return errorText(u"MakeRoom", "Make room on the disk, then sign again.");
        case EIO:
            return errorText(u"CheckDisk", "Check the disk and its connection.");
        // Reasons such as ENOENT or ELOOP have a text in plainReason but no advice, so callers
        // must cope with an empty string.
        default:
            return {};
    }
}

QString errorName(int error) {
    // The glibc call returns null for a number it does not know, which then reads like "errno
    // 9999".
    if (const char* name = ::strerrorname_np(error))
        return QString::fromLatin1(name);
    return QStringLiteral("errno %1").arg(error);
}

QString photoLeftUnchanged() {
    return errorText(u"LeftUnchanged", "The photo is left unchanged.");
}

QString readFolderAgain() {
    return errorText(u"ReadAgain", "Read the folder again, then sign again.");
}

QString photoCompletedAtNextStart() {
    return errorText(u"CompletedAtNextStart",
                     "The photo is being rewritten: it will be completed at the next start.");
}

AppError cannotOpenFile(const FilePath& path, int error) {
    return AppError(AppError::Parts{
        .what = errorText(u"CannotOpen", "Cannot open file: %1.")
                    .arg(plainReason(error, FileAccess::Read)),
        .path = path.display(),
        .code = errorName(error),
    });
}

}  // namespace tessoral
