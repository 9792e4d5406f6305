#include "gui/desktop_setup.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>

#include "core/language/lang_file.h"
#include "gui/theme.h"

namespace tessoral {

std::unique_ptr<QTranslator> installQtTranslations(int langIndex) {
    const QString code = languageCode(langIndex);
    // Qt speaks English untranslated.
    if (code == QLatin1String("en"))
        return nullptr;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

void pinLook() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A palette set by the program replaces the theme's palettes for single kinds of control,
    // and every colour it sets outlasts a change of the desktop's theme.
    QApplication::setPalette(theme::designedPalette());
}

}  // namespace tessoral
