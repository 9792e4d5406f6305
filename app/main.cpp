#include <QApplication>
#include <QStyleFactory>

#include "core/files/single_instance.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/message_dialogs.h"
#include "gui/main/main_window.h"
#include "gui/preview/preview_window.h"

int main(int argc, char** argv) {
    // One copy per user: a second one ends at once, before it creates or shows anything.
    const tessoral::SingleInstance instance;
    if (!instance.isFirst())
        return 0;

    // The layouts are in screen pixels; one layout pixel stays one screen pixel.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessoral"));
    QApplication::setOrganizationName(QStringLiteral("Brovik"));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/tessoral.png")));

    // Creation order matters: the main window reads the language file the others take texts from.
    tessoral::TForm1a form1a;
    QObject::connect(&form1a, &tessoral::TForm1a::closed, &app, &QApplication::quit);
    new tessoral::TForm1b(&form1a);
    new tessoral::TForm2a(&form1a);
    new tessoral::TForm3a(&form1a);
    new tessoral::TForm3b(&form1a);

    form1a.show();
    return app.exec();
}
