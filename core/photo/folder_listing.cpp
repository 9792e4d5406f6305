#include "core/photo/folder_listing.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

namespace tessoral {

bool isJpegName(QStringView name) {
    return name.endsWith(u".jpg", Qt::CaseInsensitive) ||
           name.endsWith(u".jpeg", Qt::CaseInsensitive);
}

QList<FolderEntry> listJpegEntries(const QString& folder) {
    const QDir dir(folder);
    QList<FolderEntry> entries;
    const QFileInfoList infos = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& info : infos) {
        if (isJpegName(info.fileName()))
            entries.append({info.fileName(), info.lastModified()});
    }
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return a.name.toUpper() < b.name.toUpper();
    });
    return entries;
}

QString listDateText(const QDateTime& lastWrite, const QLocale& locale) {
    if (!lastWrite.isValid())
        return {};
    return locale.toString(lastWrite.toLocalTime().date(), QLocale::ShortFormat);
}

}  // namespace tessoral
