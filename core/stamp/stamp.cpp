#include "core/stamp/stamp.h"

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

// A stamp's text placed on a photo: the top-left corner of its cell, and the box of its ink
// relative to it once that is known.
struct Placed {
    QString family;
    StampSize size;
    Placement placement;
    bool outline;
    int margin;
    QSize photo;
    QString text;

    QPoint position;
    std::optional<QRect> ink;

    bool isOf(const Stamp& stamp, QSize on, const QString& what) const {
        return family == stamp.family && size.pixels == stamp.size.pixels &&
               size.percent == stamp.size.percent && placement == stamp.placement &&
               outline == stamp.outline && margin == stamp.margin && photo == on && text == what;
    }
};

// Where `text` goes, measured afresh; the ink's box too where placing it needs that.
Placed place(const Stamp& stamp, QSize photo, const QString& text) {
    Placed placed{stamp.family, stamp.size, stamp.placement, stamp.outline, stamp.margin, photo,
                  text,         {},         std::nullopt};
    if (stamp.size.percent) {
        // A size relative to the photo grows far beyond what the estimate below holds for: the
        // text is measured as it is drawn, in the chosen face with its outline.
        const SignatureStyle style = styleOn(stamp, photo);
        placed.ink = signatureInk(text, style);
        placed.position =
            placeInk(photo, *placed.ink, edgeMargin(style.size, stamp.margin), stamp.placement);
        return placed;
    }
    // A size in pixels: the text is measured in the reference face and scaled to the size, as
    // the layouts always were, not measured again in the chosen face.
    const QSize extent = measureText(referenceFont(), text);
    placed.position =
        layoutSignature(photo, stamp.size.cellHeightOn(photo), extent, stamp.placement).topLeft;
    return placed;
}

// The stamp placed last on this thread, placed anew when another is asked for. A photo signed
// with its blocks kept is placed twice, for the blocks its ink covers and to draw it, and a long
// text takes a good while to lay out.
Placed& placed(const Stamp& stamp, QSize photo, const QString& text) {
    thread_local std::optional<Placed> last;
    if (!last || !last->isOf(stamp, photo, text))
        last = place(stamp, photo, text);
    return *last;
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
    return expandFields(ownText, [&](QStringView field) -> std::optional<QString> {
        if (field == u"date")
            return dateFormat.date(moment, locale);
        if (field == u"time")
            return dateFormat.time(moment, locale);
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
    });
}

QString defaultStampFamily() {
    const QStringList families = sortedFontFamilies(QFontDatabase::families());
    // Linux rarely has Arial; the family fontconfig puts in its place is the next best.
    const QString substitute = QFontInfo(QFont(QStringLiteral("Arial"))).family();
    return families.value(defaultFontIndex(families, substitute));
}

QPoint stampPosition(const Stamp& stamp, QSize photo, const QString& text) {
    return placed(stamp, photo, text).position;
}

void stampPhoto(StampedImage& out, const QImage& photo, const Stamp& stamp, const QString& text) {
    out.reset(photo);
    drawSignature(out, text, stampPosition(stamp, photo.size(), text),
                  styleOn(stamp, photo.size()));
}

QRect stampInk(const Stamp& stamp, QSize photo, const QString& text) {
    Placed& stamped = placed(stamp, photo, text);
    if (!stamped.ink)
        stamped.ink = signatureInk(text, styleOn(stamp, photo));
    return stamped.ink->translated(stamped.position);
}

void stampRegion(QImage& region, QPoint origin, QSize photo, const Stamp& stamp,
                 const QString& text) {
    StampedImage stamped(region);
    drawSignature(stamped, text, stampPosition(stamp, photo, text) - origin, styleOn(stamp, photo));
    for (int y = stamped.bandTop(); y < stamped.bandTop() + stamped.bandRows(); ++y)
        std::memcpy(region.scanLine(y), stamped.scanLine(y), size_t(region.bytesPerLine()));
}

void stampSketch(QImage& sketch, QSize photoSize, const Stamp& stamp, const QString& text) {
    if (photoSize.isEmpty())
        return;
    drawSignatureSketch(sketch, qreal(sketch.width()) / photoSize.width(), text,
                        stampPosition(stamp, photoSize, text), styleOn(stamp, photoSize));
}

}  // namespace tessoral
