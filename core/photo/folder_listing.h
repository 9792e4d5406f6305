#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

namespace tessoral {

struct FolderEntry {
    QString name;  // without the folder
    QDateTime lastWrite;
};

// Whether a name is one the photo list takes: ending in ".jpg" or ".jpeg", in any letter case.
bool isJpegName(QStringView name);

// Every entry of `folder` with a photo's name, hidden ones and folders included, in the order of
// their names compared code unit by code unit after upper-casing (the order Windows lists them
// in), whatever order the file system keeps.
QList<FolderEntry> listJpegEntries(const QString& folder);

// A file's date as the list shows it: the local date in the locale's short format.
QString listDateText(const QDateTime& lastWrite, const QLocale& locale);

}  // namespace tessoral
