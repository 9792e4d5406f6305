#include "core/photo/shot_facts.h"

#include <cmath>

#include <QStringList>

#include "core/photo/exif_block.h"
#include "core/photo/photoshop_block.h"
#include "core/photo/xmp_packet.h"

namespace tessoral {

namespace {

enum Tag : quint16 {
    kMake = 0x010F,
    kModel = 0x0110,
    kArtist = 0x013B,
    kCopyright = 0x8298,
    kExposureTime = 0x829A,
    kFNumber = 0x829D,
    kIsoSpeedRatings = 0x8827,
    kIsoSpeed = 0x8833,
    kFocalLength = 0x920A,
    kLensModel = 0xA434,
};

enum IptcDataset { kByline = 80, kCopyrightNotice = 116 };

constexpr QByteArrayView kDc = "http://purl.org/dc/elements/1.1/";
constexpr QByteArrayView kAux = "http://ns.adobe.com/exif/1.0/aux/";
constexpr QByteArrayView kExifEx = "http://cipa.jp/exif/1.0/";

// Writers pad with spaces and NULs, and not all of them write ASCII: taken as UTF-8.
QString cleaned(QByteArrayView bytes) {
    return QString::fromUtf8(bytes).simplified();
}

// A number with one decimal at most, and none where it is whole: "8", "5.6".
QString decimal(double value) {
    const double tenths = std::round(value * 10.0) / 10.0;
    return QString::number(tenths, 'f', std::fmod(tenths, 1.0) == 0.0 ? 0 : 1);
}

// An XMP rational, "1/250" or "8": nullopt when it is not one.
std::optional<double> xmpRational(const std::optional<QByteArray>& text) {
    if (!text)
        return std::nullopt;
    const QList<QByteArray> parts = text->trimmed().split('/');
    bool ok = false;
    const double numerator = parts.value(0).toDouble(&ok);
    if (!ok || parts.size() > 2)
        return std::nullopt;
    const double denominator = parts.size() == 2 ? parts[1].toDouble(&ok) : 1.0;
    if (!ok || denominator == 0.0)
        return std::nullopt;
    return numerator / denominator;
}

// The first of `candidates` that is not empty.
QString firstOf(std::initializer_list<QString> candidates) {
    for (const QString& candidate : candidates) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return {};
}

}  // namespace

QString ShotFacts::exposureLine() const {
    QStringList parts;
    for (const QString* part : {&exposure, &aperture, &iso}) {
        if (!part->isEmpty())
            parts << *part;
    }
    return parts.join(QLatin1Char(' '));
}

QString cameraName(QString make, QString model) {
    make = make.simplified();
    model = model.simplified();
    const QString maker = make.section(QLatin1Char(' '), 0, 0);
    if (maker.isEmpty() || model.startsWith(maker, Qt::CaseInsensitive))
        return model.isEmpty() ? make : model;
    return model.isEmpty() ? make : maker + QLatin1Char(' ') + model;
}

QString exposureText(double seconds) {
    if (!(seconds > 0.0) || !std::isfinite(seconds))
        return {};
    if (seconds < 1.0) {
        const double inverse = 1.0 / seconds;
        const double whole = std::round(inverse);
        if (std::abs(inverse - whole) <= 0.05 * whole)
            return QStringLiteral("1/%1 s").arg(qint64(whole));
    }
    return decimal(seconds) + QStringLiteral(" s");
}

ShotFacts readShotFacts(const ExifBlock* exif, const XmpPacket* xmp,
                        const PhotoshopBlock* photoshop) {
    using Ifd = ExifBlock::Ifd;
    const auto exifText = [&](Ifd in, quint16 tag) {
        return exif ? cleaned(exif->text(in, tag)) : QString();
    };
    const auto exifRational = [&](quint16 tag) {
        return exif ? exif->rational(Ifd::Exif, tag) : std::nullopt;
    };
    const auto xmpText = [&](QByteArrayView ns, QByteArrayView local) {
        const std::optional<QByteArray> value = xmp ? xmp->firstItem({ns, local}) : std::nullopt;
        return value ? cleaned(*value) : QString();
    };
    const auto xmpNumber = [&](QByteArrayView ns, QByteArrayView local) {
        return xmp ? xmpRational(xmp->firstItem({ns, local})) : std::nullopt;
    };
    const auto iptcText = [&](int dataset) {
        return photoshop ? cleaned(photoshop->iptcValue(dataset)) : QString();
    };

    ShotFacts facts;
    facts.camera =
        cameraName(firstOf({exifText(Ifd::Picture, kMake), xmpText(xmpns::kTiff, "Make")}),
                   firstOf({exifText(Ifd::Picture, kModel), xmpText(xmpns::kTiff, "Model")}));
    facts.lens = firstOf(
        {exifText(Ifd::Exif, kLensModel), xmpText(kExifEx, "LensModel"), xmpText(kAux, "Lens")});

    const std::optional<double> time = exifRational(kExposureTime);
    facts.exposure =
        exposureText(time ? *time : xmpNumber(xmpns::kExif, "ExposureTime").value_or(0));
    const std::optional<double> fNumber =
        exifRational(kFNumber) ? exifRational(kFNumber) : xmpNumber(xmpns::kExif, "FNumber");
    if (fNumber && *fNumber > 0.0)
        facts.aperture = QStringLiteral("f/") + decimal(*fNumber);
    // ISO speed ratings saturate at 65535; the true value is then in ISOSpeed.
    std::optional<quint32> iso = exif ? exif->number(Ifd::Exif, kIsoSpeedRatings) : std::nullopt;
    if ((!iso || *iso == 0xFFFF) && exif && exif->number(Ifd::Exif, kIsoSpeed))
        iso = exif->number(Ifd::Exif, kIsoSpeed);
    if (!iso) {
        if (const std::optional<double> number = xmpNumber(xmpns::kExif, "ISOSpeedRatings"))
            iso = quint32(std::max(0.0, std::round(*number)));
    }
    if (iso && *iso > 0)
        facts.iso = QStringLiteral("ISO %1").arg(*iso);
    const std::optional<double> focal = exifRational(kFocalLength)
                                            ? exifRational(kFocalLength)
                                            : xmpNumber(xmpns::kExif, "FocalLength");
    if (focal && *focal > 0.0)
        facts.focal = decimal(*focal) + QStringLiteral(" mm");

    facts.author =
        firstOf({exifText(Ifd::Picture, kArtist), xmpText(kDc, "creator"), iptcText(kByline)});
    facts.copyright = firstOf(
        {exifText(Ifd::Picture, kCopyright), xmpText(kDc, "rights"), iptcText(kCopyrightNotice)});
    return facts;
}

}  // namespace tessoral
