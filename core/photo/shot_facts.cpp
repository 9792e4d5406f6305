#include "core/photo/shot_facts.h"

#include <cmath>
#include <vector>

#include <QStringDecoder>
#include <QStringList>

#include "core/photo/exif_block.h"
#include "core/photo/photoshop_block.h"
#include "core/photo/xmp_packet.h"

namespace tessoral {

using namespace Qt::StringLiterals;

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
// The envelope record's CodedCharacterSet (1:90), and its value for UTF-8 (ISO 2022's ESC % G).
constexpr int kEnvelopeRecord = 1;
constexpr int kCodedCharacterSet = 90;
constexpr QByteArrayView kIso2022Utf8 = "\x1B%G";

constexpr QByteArrayView kDc = "http://purl.org/dc/elements/1.1/";
constexpr QByteArrayView kAux = "http://ns.adobe.com/exif/1.0/aux/";
constexpr QByteArrayView kExifEx = "http://cipa.jp/exif/1.0/";

// Windows' Latin-1, which writers that name no character set mean: it puts typographic marks
// ("€", "“") where ISO Latin-1 has control codes. The five codes it leaves open stay as they are.
QString fromWindows1252(QByteArrayView bytes) {
    static constexpr char16_t k80To9F[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto byte = uchar(c);
        *out++ = byte >= 0x80 && byte < 0xA0 ? QChar(k80To9F[byte - 0x80]) : QChar(byte);
    }
    return text;
}

// UTF-8 where the bytes are UTF-8, else Windows Latin-1: text in older files, and from writers
// that say nothing of its coding, is most often one or the other, and Latin-1 letters almost
// never form valid UTF-8 by chance. Never a replacement mark on a stamp.
QString fromUtf8OrLatin1(QByteArrayView bytes) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    return utf8.hasError() ? fromWindows1252(bytes) : text;
}

// Writers pad with spaces and NULs.
QString cleaned(QString text) {
    return text.replace(QChar::Null, QLatin1Char(' ')).simplified();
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

// A maker as people name it: the words that mark it in an Exif Make ("EASTMAN KODAK COMPANY"),
// in lower case, and the other names its models go by ("PENTAX K-1" of Ricoh Imaging).
struct Maker {
    QString name;
    QStringList makes;
    QStringList brands;
};

// The first entry whose words the Make holds wins, so the longer names come first.
const std::vector<Maker>& makers() {
    static const std::vector<Maker> table = {
        {u"Kodak"_s, {u"kodak"_s}, {}},
        {u"Nikon"_s, {u"nikon"_s}, {}},
        {u"OM System"_s, {u"om digital"_s, u"om system"_s}, {u"Olympus"_s}},
        {u"Olympus"_s, {u"olympus"_s}, {}},
        {u"Konica Minolta"_s, {u"konica minolta"_s}, {}},
        {u"Minolta"_s, {u"minolta"_s}, {}},
        {u"Konica"_s, {u"konica"_s}, {}},
        {u"HMD"_s, {u"hmd"_s}, {u"Nokia"_s}},
        {u"Nokia"_s, {u"nokia"_s}, {}},
        {u"Sony Ericsson"_s, {u"sony ericsson"_s}, {}},
        {u"Sony"_s, {u"sony"_s}, {}},
        {u"Samsung"_s, {u"samsung"_s}, {}},
        {u"Google"_s, {u"google"_s}, {}},
        {u"Apple"_s, {u"apple"_s}, {u"iPhone"_s, u"iPad"_s, u"iPod"_s}},
        {u"Fujifilm"_s, {u"fujifilm"_s, u"fuji"_s}, {}},
        {u"Panasonic"_s, {u"panasonic"_s}, {}},
        {u"Ricoh"_s, {u"ricoh"_s}, {u"Pentax"_s}},
        {u"Pentax"_s, {u"pentax"_s, u"asahi"_s}, {}},
        {u"Leica"_s, {u"leica"_s}, {}},
        {u"Canon"_s, {u"canon"_s}, {}},
        {u"Sigma"_s, {u"sigma"_s}, {}},
        {u"Hasselblad"_s, {u"hasselblad"_s}, {}},
        {u"Casio"_s, {u"casio"_s}, {}},
        {u"Epson"_s, {u"epson"_s}, {}},
        {u"DJI"_s, {u"dji"_s}, {}},
        {u"GoPro"_s, {u"gopro"_s}, {}},
        {u"Insta360"_s, {u"insta360"_s}, {}},
        {u"Xiaomi"_s, {u"xiaomi"_s}, {u"Redmi"_s, u"POCO"_s}},
        {u"Huawei"_s, {u"huawei"_s}, {}},
        {u"Honor"_s, {u"honor"_s}, {}},
        {u"OnePlus"_s, {u"oneplus"_s}, {}},
        {u"OPPO"_s, {u"oppo"_s}, {}},
        {u"vivo"_s, {u"vivo"_s}, {}},
        {u"realme"_s, {u"realme"_s}, {}},
        {u"Motorola"_s, {u"motorola"_s}, {u"moto"_s}},
        {u"LG"_s, {u"lg electronics"_s, u"lge"_s, u"lg"_s}, {}},
        {u"HTC"_s, {u"htc"_s}, {}},
        {u"Microsoft"_s, {u"microsoft"_s}, {}},
        {u"Fairphone"_s, {u"fairphone"_s}, {}},
        {u"HP"_s, {u"hewlett packard"_s, u"hp"_s}, {}},
    };
    return table;
}

// The words of a name in lower case, without punctuation, between spaces: " ricoh imaging
// company ltd ", so that a key's words are found as whole words.
QString wordsOf(const QString& text) {
    QString words = text.toLower();
    for (QChar& c : words) {
        if (!c.isLetterOrNumber())
            c = QLatin1Char(' ');
    }
    return QLatin1Char(' ') + words.simplified() + QLatin1Char(' ');
}

const Maker* makerOf(const QString& make) {
    const QString words = wordsOf(make);
    for (const Maker& maker : makers()) {
        for (const QString& key : maker.makes) {
            if (words.contains(QLatin1Char(' ') + key + QLatin1Char(' ')))
                return &maker;
        }
    }
    return nullptr;
}

// Whether `model` starts with `name` as a word of its own ("LG-H870" with "LG", not "Canonet"
// with "Canon").
bool startsWithName(const QString& model, const QString& name) {
    return !name.isEmpty() && model.startsWith(name, Qt::CaseInsensitive) &&
           (model.size() == name.size() || !model[name.size()].isLetterOrNumber());
}

// Words that name no camera.
QString withoutGenericEnd(const QString& model) {
    static const QString kDigitalCamera = u" Digital Camera"_s;
    return model.endsWith(kDigitalCamera, Qt::CaseInsensitive) &&
                   model.size() > kDigitalCamera.size()
               ? model.chopped(kDigitalCamera.size())
               : model;
}

// "Canon Canon EOS" as "Canon EOS".
QString withoutRepeatedWords(const QString& name) {
    QStringList words;
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (words.isEmpty() || words.back().compare(word, Qt::CaseInsensitive) != 0)
            words << word;
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace

QString cameraName(QString make, QString model) {
    make = make.simplified();
    model = withoutGenericEnd(model.simplified());
    const Maker* maker = makerOf(make);
    const QString makerName = maker ? maker->name : make;  // one we do not know as written
    if (model.isEmpty() || makerName.isEmpty())
        return withoutRepeatedWords(model.isEmpty() ? makerName : model);
    // A model that names its maker, or one of the maker's brands, needs no second name; a name
    // we know is written as people write it ("NIKON D750" as "Nikon D750").
    const QStringList names = maker ? QStringList{maker->name} + maker->brands
                                    : QStringList{make, make.section(QLatin1Char(' '), 0, 0)};
    for (const QString& name : names) {
        if (startsWithName(model, name))
            return withoutRepeatedWords(maker ? name + model.sliced(name.size()) : model);
    }
    return withoutRepeatedWords(makerName + QLatin1Char(' ') + model);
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
        return exif ? cleaned(fromUtf8OrLatin1(exif->text(in, tag))) : QString();
    };
    const auto exifRational = [&](quint16 tag) {
        return exif ? exif->rational(Ifd::Exif, tag) : std::nullopt;
    };
    const auto xmpText = [&](QByteArrayView ns, QByteArrayView local) {
        const std::optional<QByteArray> value = xmp ? xmp->firstItem({ns, local}) : std::nullopt;
        const QString text = value ? cleaned(QString::fromUtf8(*value)) : QString();
        // Some writers leave an empty alternative's language as its text (the Olympus E-M1's
        // photos among the benchmark's): that says nothing.
        return text == u"x-default" ? QString() : text;
    };
    const auto xmpNumber = [&](QByteArrayView ns, QByteArrayView local) {
        return xmp ? xmpRational(xmp->firstItem({ns, local})) : std::nullopt;
    };
    // IPTC text is coded as its CodedCharacterSet (1:90) says: Latin-1 for any set but UTF-8.
    // Without one, IIM's default is Latin-1, but writers that leave it out often write UTF-8,
    // so valid UTF-8 is taken as such. Said to be UTF-8 and not valid, it was mislabelled.
    const QByteArray charset =
        photoshop ? photoshop->iptcValue(kCodedCharacterSet, kEnvelopeRecord) : QByteArray();
    const bool latin1 = !charset.isEmpty() && charset != kIso2022Utf8;
    const auto iptcText = [&](int dataset) {
        if (!photoshop)
            return QString();
        const QByteArray bytes = photoshop->iptcValue(dataset);
        return cleaned(latin1 ? fromWindows1252(bytes) : fromUtf8OrLatin1(bytes));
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
