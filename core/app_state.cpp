/*
 * Builds the one shared state on first use and looks texts up in its language file.
 */
#include "core/app_state.h"

#include "core/language/lang_file.h"

namespace tessoral {

// These four are defaulted here because unique_ptr needs LanguageFile complete to delete it, and
// the header only declares it.
AppState::AppState() = default;
AppState::~AppState() = default;
AppState::AppState(AppState&&) noexcept = default;
AppState& AppState::operator=(AppState&&) noexcept = default;

AppState& appState() {
    static AppState state;
    return state;
}

QString LangText(QStringView section, QStringView key, const QString& fallback) {
    // A reference, since a unique_ptr cannot be copied.
    const auto& file = appState().LangFile;
    return file ? file->text(section, key, fallback) : fallback;
}

}  // namespace tessoral
