#include "core/stamp/stamp.h"

#include <cmath>
#include <cstring>
#include <optional>

#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>

#include "core/stamp/font_list.h"
#include "core/stamp/signature_date.h"
#include "core/stamp/signature_painter.h"
#include "core/stamp/stamped_image.h"
#include "core/stamp/text_fields.h"

namespace tessoral {

namespace {

SignatureStyle styleOn(const Stamp& stamp, QSize photo) {
    return {stamp.family, stamp.size.cellHeightOn(photo), stamp.color, stamp.outline};
}

// Whether ink of `ink`'s size keeps `margin` pixels from every edge of `photo`.
bool fitsWithin(QSize photo, QSize ink, int margin) {
    return ink.width() + 2 * margin <= photo.width() && ink.height() + 2 * margin <= photo.height();
}

// The largest cell height from `low` to `high` at which ink measured as `ink` at a cell of `cell`
// would fit inside `photo` with its margins, were it to grow in proportion to the cell; `low`
// when none would. Arithmetic only: no text is laid out.
int estimatedFit(QSize photo, QSize ink, int cell, int share, int low, int high) {
    const auto fits = [&](int c) {
        const double scale = double(c) / cell;
        const QSize scaled(int(std::lround(ink.width() * scale)),
                           int(std::lround(ink.height() * scale)));
        return fitsWithin(photo, scaled, edgeMargin(c, share));
    };
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// How a stamp's text is drawn on a photo: in which style (at which cell height), and with its
// cell's top-left corner where. A relative size also leaves the box of its ink, relative to the
// corner, for the caller.
struct FittedText {
    SignatureStyle style;
    QPoint position;
    std::optional<QRect> ink;
    bool shrunk = false;  // drawn smaller than asked, to stay whole
};

// A size relative to the photo, drawn at the largest cell height, up to the one asked for, at
// which the text and its outline stay inside the photo with the stamp's margins.
FittedText fitRelative(const Stamp& stamp, QSize photo, const QString& text) {
    // A size relative to the photo grows far beyond what the reference estimate holds for: the
    // text is measured as it is drawn, in the chosen face with its outline.
    FittedText fitted{styleOn(stamp, photo), {}, {}, false};
    SignatureStyle& style = fitted.style;
    const auto fits = [&](QRect ink, int cell) {
        return fitsWithin(photo, ink.size(), edgeMargin(cell, stamp.margin));
    };
    QRect ink = signatureInk(text, style);
    if (!ink.isEmpty() && style.size > 1 && !fits(ink, style.size)) {
        // The ink grows about in proportion to the cell, but for rounding: each measure gives an
        // estimate of the size that fits, which is measured in turn, until the largest size known
        // to fit and the smallest known not to are a pixel apart. A long text takes a while to
        // lay out; this takes three or four.
        int fitting = 0;  // none known yet
        int tooLarge = style.size;
        QRect fittingInk;
        int measured = style.size;
        while (tooLarge - fitting > 1) {
            const int cell =
                estimatedFit(photo, ink.size(), measured, stamp.margin, fitting + 1, tooLarge - 1);
            style.size = measured = cell;
            ink = signatureInk(text, style);
            if (fits(ink, cell)) {
                fitting = cell;
                fittingInk = ink;
            } else {
                tooLarge = cell;
            }
        }
        // Not even the smallest size fits: it takes what room there is (see placeInk).
        if (fitting > 0) {
            style.size = fitting;
            ink = fittingInk;
        }
        fitted.shrunk = true;
    }
    fitted.ink = ink;
    fitted.position = placeInk(photo, ink, edgeMargin(style.size, stamp.margin), stamp.placement);
    return fitted;
}

FittedText fitStamp(const Stamp& stamp, QSize photo, const QString& text) {
    if (stamp.size.percent)
        return fitRelative(stamp, photo, text);
    // A size in pixels, drawn as asked: the text is measured in the reference face and scaled to
    // the size, as the layouts always were, not measured again in the chosen face.
    const SignatureStyle style = styleOn(stamp, photo);
    const QSize extent = measureText(referenceFont(), text);
    return {style, layoutSignature(photo, style.size, extent, stamp.placement).topLeft, {}, false};
}

}  // namespace

int StampSize::cellHeightOn(QSize photo) const {
    return percent ? relativeCellHeight(photo, *percent) : pixels;
}

std::optional<StampSize> StampSize::parse(QStringView text, bool relative, const QLocale& locale) {
    bool isNumber = false;
    if (!relative) {
        const int pixels = text.toInt(&isNumber, 10);
        if (!isNumber || pixels < 0 || pixels > kMaxPixelSize)
            return std::nullopt;
        return StampSize{pixels, std::nullopt};
    }
    const double percent = locale.toDouble(text, &isNumber);
    if (!isNumber || !(percent > 0.0) || percent > 100.0)
        return std::nullopt;
    return StampSize{0, percent};
}

QString Stamp::textFor(const PhotoFacts& facts) const {
    const QDateTime moment = signatureMoment(facts.fileDate, facts.dateTaken, preferDateTaken);
    if (text == Text::Date)
        return dateFormat.date(moment, locale);
    const ShotFacts& shot = facts.shot;
    // What the photo tells is drawn as text: its values cannot steer the line's layout.
    const auto fromPhoto = [&](QStringView field) -> std::optional<QString> {
        if (field == u"exposure")
            return shot.exposureLine();
        if (field == u"filename")
            return facts.fileName;
        const std::pair<QStringView, const QString*> named[] = {
            {u"camera", &shot.camera},      {u"lens", &shot.lens},
            {u"aperture", &shot.aperture},  {u"iso", &shot.iso},
            {u"focal", &shot.focal},        {u"author", &shot.author},
            {u"copyright", &shot.copyright}};
        for (const auto& [name, value] : named) {
            if (field == name)
                return *value;
        }
        return std::nullopt;
    };
    return expandFields(ownText, [&](QStringView field) -> std::optional<QString> {
        if (field == u"date")
            return dateFormat.date(moment, locale);
        if (field == u"time")
            return dateFormat.time(moment, locale);
        const std::optional<QString> value = fromPhoto(field);
        return value ? std::optional(fieldText(*value)) : std::nullopt;
    });
}

QString defaultStampFamily() {
    const QStringList families = sortedFontFamilies(QFontDatabase::families());
    // Linux rarely has Arial; the family fontconfig puts in its place is the next best.
    const QString substitute = QFontInfo(QFont(QStringLiteral("Arial"))).family();
    return families.value(defaultFontIndex(families, substitute));
}

QPoint stampPosition(const Stamp& stamp, QSize photo, const QString& text) {
    return fitStamp(stamp, photo, text).position;
}

bool stampPhoto(StampedImage& out, const QImage& photo, const Stamp& stamp, const QString& text) {
    out.reset(photo);
    const FittedText fitted = fitStamp(stamp, photo.size(), text);
    drawSignature(out, text, fitted.position, fitted.style);
    return fitted.shrunk;
}

StampPlacement placeStamp(const Stamp& stamp, QSize photo, const QString& text) {
    const FittedText fitted = fitStamp(stamp, photo, text);
    const QRect ink = fitted.ink ? *fitted.ink : signatureInk(text, fitted.style);
    return {fitted.position, ink.translated(fitted.position), fitted.style.size, fitted.shrunk};
}

void stampRegion(QImage& region, QPoint origin, const StampPlacement& placed, QSize photo,
                 const Stamp& stamp, const QString& text) {
    SignatureStyle style = styleOn(stamp, photo);
    style.size = placed.cellHeight;
    StampedImage stamped(region);
    drawSignature(stamped, text, placed.position - origin, style);
    for (int y = stamped.bandTop(); y < stamped.bandTop() + stamped.bandRows(); ++y)
        std::memcpy(region.scanLine(y), stamped.scanLine(y), size_t(region.bytesPerLine()));
}

void stampSketch(QImage& sketch, QSize photoSize, const Stamp& stamp, const QString& text) {
    if (photoSize.isEmpty())
        return;
    const FittedText fitted = fitStamp(stamp, photoSize, text);
    drawSignatureSketch(sketch, qreal(sketch.width()) / photoSize.width(), text, fitted.position,
                        fitted.style);
}

}  // namespace tessoral
