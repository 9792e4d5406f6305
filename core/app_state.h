#pragma once

#include <cstdint>
#include <memory>

#include <QString>
#include <QStringView>

namespace tessoral {

class LanguageFile;

// The process-wide settings and language, set up as the main window is created; the language
// file is freed as it is destroyed.
struct AppState {
    AppState();
    ~AppState();
    AppState(AppState&&) noexcept;
    AppState& operator=(AppState&&) noexcept;

    QString AppDir;  // working directory at start-up, ending in '/'
    std::int32_t LangIndex = 0;
    QString LangFileName;
    std::unique_ptr<tessoral::LanguageFile> LangFile;
};

AppState& appState();

// The text for a section and key of the language file, or `fallback` when the file lacks it (or
// is gone). Never fails.
QString LangText(QStringView section, QStringView key, const QString& fallback);

}  // namespace tessoral
