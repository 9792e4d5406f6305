/*
 * Shows the program's windows one after another and looks for texts and controls that do not fit,
 * in four languages and with two sets of fonts. check() shows a window, lets Qt settle it and
 * hands it to misfits(), which compares the room textPlace() finds in a control with the size
 * neededSize() works out for its text. The findings of all windows gather in one list that is
 * judged at the end, so a single run names them all. Language and faces must be in place before
 * the first window is built.
 */
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/exit_offers.h"
#include "gui/dialogs/message_dialogs.h"
#include "gui/dialogs/options_dialog.h"
#include "gui/main/main_window.h"
#include "gui/preview/preview_window.h"
#include "gui/shell_services.h"
#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::control;

// The style options of a control, filled by the control itself as it paints.
template <typename Widget, typename Option>
Option styleOption(const Widget* widget) {
    // initStyleOption() is protected in these widgets, and the using-declaration makes it
    // reachable. The member pointer taken through Access still has the type of the base class's
    // member, so it applies to a plain Widget and nothing is cast to Access.
    struct Access : Widget {
        using Widget::initStyleOption;
    };
    Option option;
    (widget->*&Access::initStyleOption)(&option);
    return option;
}

// Where a control draws its text, the flags it draws with, and the text.
struct TextPlace {
    // In the widget's own coordinates, with margins already taken off, so its size is the room the
    // text may fill.
    QRect area;
    // Alignment and text flags mixed in one int, the form in which QFontMetrics::boundingRect()
    // takes them.
    int flags = 0;
    QString text;
};

// None of the classes tested here derives from another, so the order of the casts does not matter.
// For other kinds, such as a list or a combo box, the result is nullopt and misfits() checks only
// their position.
std::optional<TextPlace> textPlace(const QWidget* widget) {
    const QStyle* style = widget->style();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // contentsRect() still includes the label's margin, so it comes off on all four sides: a
        // margin of 2 turns 100 × 20 into 96 × 16.
        const int margin = label->margin();
        return TextPlace{label->contentsRect().adjusted(margin, margin, -margin, -margin),
                         int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0),
                         label->text()};
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        const auto option = styleOption<QPushButton, QStyleOptionButton>(button);
        // The frame, then the margin the style keeps between frame and text on either side.
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, button) / 2;
        const QRect contents =
            style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // The style's margin counts both sides together, hence the halving: a metric of 4 takes 2
        // pixels on the left and 2 on the right. The height stays whole.
        return TextPlace{contents.adjusted(margin, 0, -margin, 0),
                         Qt::AlignCenter | Qt::TextShowMnemonic, button->text()};
    }
    if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
        const auto option = styleOption<QCheckBox, QStyleOptionButton>(check);
        return TextPlace{style->subElementRect(QStyle::SE_CheckBoxContents, &option, check),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, check->text()};
    }
    if (const auto* radio = qobject_cast<const QRadioButton*>(widget)) {
        const auto option = styleOption<QRadioButton, QStyleOptionButton>(radio);
        return TextPlace{style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, radio->text()};
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
        const auto option = styleOption<QGroupBox, QStyleOptionGroupBox>(box);
        // The caption's own place, kept inside the box.
        const QRect caption =
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box) &
            box->rect();
        // The intersection cuts off whatever part of the caption's rectangle lies outside the box,
        // so a title too long for the box is measured against the part that can be seen.
        return TextPlace{caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                         box->title()};
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        // QLineEdit keeps two pixels free on either side of its text.
        const QRect contents =
            style->subElementRect(QStyle::SE_LineEditContents, &option, edit).adjusted(2, 0, -2, 0);
        return TextPlace{contents, Qt::AlignLeft | Qt::AlignVCenter, edit->text()};
    }
    return std::nullopt;
}

// A line is as wide as Qt itself sizes controls to it, to the nearest pixel; wrapped text takes
// the lines it breaks into.
QSize neededSize(const QFontMetrics& metrics, const TextPlace& place) {
    // boundingRect() breaks the text at the width of the area and honours line breaks, which
    // horizontalAdvance() does not. Its result may exceed the area, and that excess is what
    // misfits() looks for.
    if (place.flags & Qt::TextWordWrap || place.text.contains(QLatin1Char('\n')))
        return metrics.boundingRect(place.area, place.flags, place.text).size();
    return {metrics.horizontalAdvance(place.text), metrics.height()};
}

QString describe(const QRect& r) {
    return QStringLiteral("(%1, %2) %3 × %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString nameOf(const QWidget* widget) {
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

// Every visible control of `window` that leaves its parent, or whose text its place cannot hold.
QStringList misfits(const QWidget& window) {
    QStringList found;
    // The search takes in controls at any depth; each is then held against its direct parent, not
    // against the window.
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // isVisibleTo() asks whether a control would show along with the window, so controls
        // hidden on purpose, and those inside a hidden dialog, are passed over. Windows of their
        // own are skipped because their geometry is not relative to a parent.
        if (widget->isWindow() || !widget->isVisibleTo(&window))
            continue;
        const QWidget* parent = widget->parentWidget();
        // contains() accepts touching edges, so a control that fills its parent exactly passes.
        // One that leaves its parent still has its text measured below and may give two findings.
        if (!parent->rect().contains(widget->geometry())) {
            found << QStringLiteral("%1 at %2 leaves %3 (%4 × %5)")
                         .arg(nameOf(widget), describe(widget->geometry()), nameOf(parent))
                         .arg(parent->width())
                         .arg(parent->height());
        }
        const auto place = textPlace(widget);
        if (!place || place->text.isEmpty())
            continue;
        const QSize needed = neededSize(widget->fontMetrics(), *place);
        if (needed.width() > place->area.width() || needed.height() > place->area.height()) {
            // QFontInfo names the face and size Qt really uses, which may differ from what the
            // control asked for.
            found << QStringLiteral("%1 \"%2\" needs %3 × %4, has %5 × %6 (%7 %8px)")
                         .arg(nameOf(widget), place->text)
                         .arg(needed.width())
                         .arg(needed.height())
                         .arg(place->area.width())
                         .arg(place->area.height())
                         .arg(QFontInfo(widget->font()).family())
                         .arg(QFontInfo(widget->font()).pixelSize());
        }
    }
    return found;
}

// The faces the windows ask for by name, measured in DejaVu Sans loaded from its files, so that
// the figures do not depend on what else this machine has; or as fontconfig resolves them here.
class Faces {
public:
    explicit Faces(bool dejaVu) {
        if (!dejaVu)
            return;
        for (const char* name : {"Segoe UI", "Tahoma", "Arial"})
            QFont::insertSubstitution(QString::fromLatin1(name), QStringLiteral("DejaVu Sans"));
        // Adding a font also drops every face Qt has already resolved.
        for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
            // A file that cannot be loaded gives -1, which is kept in the list so that loaded()
            // can tell.
            ids_ << QFontDatabase::addApplicationFont(
                QStringLiteral("/usr/share/fonts/truetype/dejavu/") + QLatin1String(file));
        }
    }
    // Substitutions and application fonts belong to the whole process and would otherwise carry
    // over into the next case.
    ~Faces() {
        for (const char* name : {"Segoe UI", "Tahoma", "Arial"})
            QFont::removeSubstitutions(QString::fromLatin1(name));
        for (int id : ids_)
            QFontDatabase::removeApplicationFont(id);
    }
    // A copy would undo the same process-wide registrations a second time.
    Faces(const Faces&) = delete;
    Faces& operator=(const Faces&) = delete;

    // Also true for the installed fonts, since an empty list holds no -1.
    bool loaded() const { return !ids_.contains(-1); }

private:
    QList<int> ids_;
};

struct LayoutCase {
    const char* language;
    int index;  // the stored "Language" number
    bool dejaVu;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.language << (c.dejaVu ? " in DejaVu Sans" : " in the installed fonts");
}

class LayoutTest : public testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override {
        appState() = AppState{};
        shellServices().showInformation = [](const QString&) {};
        shellServices().reportError = [](const QString&) {};
        home.installLanguages();
        // Seven zeros and the index make the eight digits of a dword: 2 becomes 00000002. An index
        // above 9 would give one digit too many.
        home.writeStore(
            "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Language\"=dword:0000000" +
            QByteArray::number(GetParam().index) + "\n");
    }
    void TearDown() override {
        resetShellServices();
        appState() = AppState{};
    }

    // Shows `window` as the user first sees it and notes its misfits under `name`.
    void check(QWidget& window, const QString& name) {
        window.show();
        // Pending show and layout events are handled first, so that the geometry measured is the
        // final one.
        QApplication::processEvents();
        for (const QString& misfit : misfits(window))
            faults << name + QStringLiteral(": ") + misfit;
        // Hidden again so that the controls of a dialog parented to the main window do not count
        // as the main window's own when that is measured a second time.
        window.hide();
    }

    test::TestHome home;
    // Built before SetUp() and the test body, so the faces are in force before a window measures a
    // text.
    Faces faces{GetParam().dejaVu};
    QStringList faults;
};

TEST_P(LayoutTest, EveryTextFitsItsControlAndEveryControlStaysInsideItsParent) {
    ASSERT_TRUE(faces.loaded());
    TForm1a main;
    // Stops here if the stored number did not take effect, since the texts below would not be in
    // the language the case names.
    ASSERT_EQ(appState().LangIndex, GetParam().index);
    check(main, QStringLiteral("main window"));

    TForm1b preview(&main);
    // No photo is open, so the label gets a sample line by hand: a path, a translated word and a
    // date.
    control<QLabel>(preview, "InfoLabel")
        ->setText(QStringLiteral("/home/user/Pictures/IMG_0001.jpg (") +
                  LangText(u"Sign", u"Created", QStringLiteral("created")) +
                  QStringLiteral(" 21.03.2016)."));
    check(preview, QStringLiteral("preview window"));

    TForm2a about(&main);
    check(about, QStringLiteral("About"));

    // Every message of a fixed wording that the two dialogs carry.
    TForm3a information(&main);
    const QString messages[] = {
        LangText(u"Sign", u"Message1", QStringLiteral("Please select files!")),
        LangText(u"Sign", u"Message2", QStringLiteral("Please enter text!")),
        LangText(u"Sign", u"Message5", QStringLiteral("Done!")),
        LangText(u"Messages", u"HelpNotFound", QStringLiteral("Help file not found!")),
    };
    for (const QString& message : messages) {
        control<QLabel>(information, "InfoLabel")->setText(message);
        check(information, QStringLiteral("Information"));
    }
    TForm3b confirmation(&main);
    control<QLabel>(confirmation, "InfoLabel")
        ->setText(LangText(u"Sign", u"Message3",
                           QStringLiteral("Are you sure to rewrite files with your text?")));
    check(confirmation, QStringLiteral("Confirmation"));

    ExitOffer first(TForm4a);
    check(first, QStringLiteral("first exit offer"));
    ExitOffer second(TForm4b);
    check(second, QStringLiteral("second exit offer"));

    TForm5a options(&main);
    check(options, QStringLiteral("Options"));
    // The captions that change with the options.
    main.setSignOptions({.dateTaken = true, .relativeSize = true});
    check(main, QStringLiteral("main window, date taken and relative size"));

    EXPECT_TRUE(faults.isEmpty()) << GetParam().language << ":\n  "
                                  << faults.join(QStringLiteral("\n  ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LayoutTest,
    testing::Values(LayoutCase{"English", 1, true}, LayoutCase{"Italian", 2, true},
                    LayoutCase{"French", 3, true}, LayoutCase{"German", 4, true},
                    LayoutCase{"English", 1, false}, LayoutCase{"Italian", 2, false},
                    LayoutCase{"French", 3, false}, LayoutCase{"German", 4, false}),
    [](const testing::TestParamInfo<LayoutCase>& info) {
        // googletest needs unique names without spaces. Each language comes twice, so the suffix
        // tells the two apart, as in German_DejaVuSans and German_InstalledFonts.
        return std::string(info.param.language) +
               (info.param.dejaVu ? "_DejaVuSans" : "_InstalledFonts");
    });

}  // namespace
}  // namespace tessoral
