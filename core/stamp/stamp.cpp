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

// The top-left corner of `text`'s cell on a photo of `photo`'s size. A relative size is placed
// by the box of its ink, which is then left in `ink` (relative to the corner) for the caller.
QPoint cellPosition(const Stamp& stamp, QSize photo, const QString& text,
                    std::optional<QRect>& ink) {
    if (stamp.size.percent) {
        // A size relative to the photo grows far beyond what the estimate below holds for: the
        // text is measured as it is drawn, in the chosen face with its outline.
        const SignatureStyle style = styleOn(stamp, photo);
        ink = signatureInk(text, style);
        return placeInk(photo, *ink, edgeMargin(style.size, stamp.margin), stamp.placement);
    }
    // A size in pixels: the text is measured in the reference face and scaled to the size, as
    // the layouts always were, not measured again in the chosen face.
    const QSize extent = measureText(referenceFont(), text);
    return layoutSignature(photo, stamp.size.cellHeightOn(photo), extent, stamp.placement).topLeft;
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
    std::optional<QRect> ink;
    return cellPosition(stamp, photo, text, ink);
}

void stampPhoto(StampedImage& out, const QImage& photo, const Stamp& stamp, const QString& text) {
    out.reset(photo);
    drawSignature(out, text, stampPosition(stamp, photo.size(), text),
                  styleOn(stamp, photo.size()));
}

StampPlacement placeStamp(const Stamp& stamp, QSize photo, const QString& text) {
    std::optional<QRect> ink;
    const QPoint at = cellPosition(stamp, photo, text, ink);
    if (!ink)
        ink = signatureInk(text, styleOn(stamp, photo));
    return {at, ink->translated(at)};
}

void stampRegion(QImage& region, QPoint origin, const StampPlacement& placed, QSize photo,
                 const Stamp& stamp, const QString& text) {
    StampedImage stamped(region);
    drawSignature(stamped, text, placed.position - origin, styleOn(stamp, photo));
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
