#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

// File names as the system keeps them: any bytes but '/' and NUL. Most are UTF-8; those copied
// from old memory cards or archives are often Latin-1. A name's bytes that are not UTF-8 ride in
// a QString as lone surrogates U+DC80..U+DCFF, one a byte, so that every name read from a folder
// opens again by exactly its own bytes. Qt's own file classes would replace such bytes; every
// file operation on a path that may hold one goes through encodeFileName.
namespace tessoral {

QString decodeFileName(QByteArrayView native);
QByteArray encodeFileName(QStringView name);
// The name as the user reads it: each byte that is not UTF-8 shown as U+FFFD.
QString displayFileName(QStringView name);

// The real path behind a path that came through Qt's own decoding of names (a file dialog's
// answer, say), where bytes that are not UTF-8 became U+FFFD: each folder along the way is
// searched for the one entry that decodes to the same text. Empty when none, or more than one,
// does.
QString findFileByDecodedPath(const QString& path);

// A file: URL that names the file by its real bytes.
QUrl fileUrl(const QString& path);

// stat(2) by the name's bytes, following links.
bool isFile(const QString& path);
bool isDirectory(const QString& path);

}  // namespace tessoral
