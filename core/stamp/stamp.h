#pragma once

#include <optional>

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringView>

#include "core/stamp/photo_facts.h"
#include "core/stamp/signature_date.h"
#include "core/stamp/signature_layout.h"

namespace tessoral {

class StampedImage;

// How large the signature is: a cell height in pixels, or a share of the photo's shorter side.
struct StampSize {
    int pixels = 24;
    std::optional<double> percent;  // when set, the size is this share, in percent

    // The cell height on a photo of `photo`'s size, in its pixels.
    int cellHeightOn(QSize photo) const;

    // The size box's `text` as a size: whole pixels from 0 to kMaxPixelSize, or with `relative`,
    // a share above 0 and at most 100 written in `locale`. Nothing when the text is no such size.
    static std::optional<StampSize> parse(QStringView text, bool relative, const QLocale& locale);
};

// Everything that decides a signature: what it says, in which face, size and colour, and where.
// The window, its previews, the Sign run and the command line all stamp with one of these, so a
// photo signed from any of them is the same file.
struct Stamp {
    enum class Text { Date, Own };

    Text text = Text::Date;
    QString ownText;
    QString family;
    StampSize size;
    QColor color = Qt::black;
    Placement placement = Placement::BottomRight;
    bool outline = false;
    // The date stamped, and the date of the text's {date} and {time}: the day the photo was
    // taken where it tells, else the file's date.
    bool preferDateTaken = false;
    DateFormat dateFormat{};
    QLocale locale = QLocale::c();  // the dates' and times' language
    // With a size relative to the photo: the room between the photo's edges and the drawn text,
    // outline included, in percent of the cell height (never under kMinMargin pixels).
    int margin = 50;  // as SignOptions::margin

    // The text stamped on a photo with `facts`: its date, or the own text with its fields
    // filled in (see expandFields), each value from the photo made plain text (fieldText).
    QString textFor(const PhotoFacts& facts) const;
};

// The face the window's font box starts on and the command line uses when none is asked for:
// "Arial" where installed, else the family the system puts in its place, else the first listed.
QString defaultStampFamily();

// Where `text` goes on a photo of `photo`'s size: the top-left corner of its cell. A size in pixels
// is laid out by the reference estimate; a size relative to the photo by the text as drawn in the
// chosen face, kept whole inside the photo at the stamp's margin. A relative size too large for
// that is drawn at the largest size that fits, here and by every function below, so that
// whatever shows or saves a photo shows the same text.
QPoint stampPosition(const Stamp& stamp, QSize photo, const QString& text);

// Stamps `photo` with `text` into `out`: the clean photo plus the rows the text touches. Returns
// whether the text was drawn smaller than asked, to stay whole.
bool stampPhoto(StampedImage& out, const QImage& photo, const Stamp& stamp, const QString& text);

// Where a stamp lands on a photo, laid out once: the top-left corner of its text's cell, the box
// of every pixel stampPhoto may change, in the photo's pixels, and the size it is drawn at. A long
// text takes a while to lay out; what stamps a photo by parts places it once for all of them.
struct StampPlacement {
    QPoint position;
    QRect ink;
    int cellHeight = 0;
    bool shrunk = false;  // drawn smaller than asked, to stay whole
};
StampPlacement placeStamp(const Stamp& stamp, QSize photo, const QString& text);

// Stamps `region`, the part of a photo of `photo`'s size whose top-left corner is at `origin`,
// with the very pixels stampPhoto gives the photo there (a grey picture with a palette as well),
// `placed` as placeStamp placed it.
void stampRegion(QImage& region, QPoint origin, const StampPlacement& placed, QSize photo,
                 const Stamp& stamp, const QString& text);

// A first look at the same stamp on `sketch`, a smaller picture of a photo of `photoSize`: drawn
// where stampPhoto would put it on the photo, scaled down with it. Never saved.
void stampSketch(QImage& sketch, QSize photoSize, const Stamp& stamp, const QString& text);

}  // namespace tessoral
