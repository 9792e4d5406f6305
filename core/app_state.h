#pragma once

#include <cstdint>
#include <memory>

#include <QImage>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace tessoral {

class JpegCodec;
class LanguageFile;

// The process-wide state, in two groups: settings and language, then the main window's.
// Everything here is created in the main window's CreateForm and freed in its DestroyForm.
struct AppState {
    AppState();
    ~AppState();
    AppState(AppState&&) noexcept;
    AppState& operator=(AppState&&) noexcept;

    // Settings and language.
    QString AppDir;  // working directory at start-up, ending in '/'
    std::int32_t LangIndex = 0;
    QString LangFileName;
    std::unique_ptr<tessoral::LanguageFile> LangFile;

    // Main window.
    std::unique_ptr<QImage> WorkBitmap;
    std::unique_ptr<tessoral::JpegCodec> JpegCodec;
    QString CurrentDir;
    QString CurrentFileName;
    QString CurrentFileDate;
    std::unique_ptr<QStringList> FileDates;
    std::int32_t TextX = 0;
    std::int32_t TextY = 0;
    bool Busy = false;
    QLocale SystemFormat = QLocale::c();
    QString BrowseStartItem;  // the folder the picker opens on
};

AppState& appState();

// The text for a section and key of the language file, or `fallback` when the file lacks it (or
// is gone). Never fails.
QString LangText(QStringView section, QStringView key, const QString& fallback);

}  // namespace tessoral
