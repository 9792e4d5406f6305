#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>

namespace tessoral {

// A print resolution: per inch (unit 1) or per centimetre (2), or an aspect ratio alone (0), as
// JFIF states it.
struct Resolution {
    int unit = 0;
    int x = 1;
    int y = 1;
};

// The Exif block of a JPEG stream (its TIFF data), read and edited in place: an edit changes the
// values it must and clears what it removes, and every other byte stays where it was, so that
// the offsets inside maker notes still hold.
class ExifBlock {
public:
    // Nullopt when `tiff` has no readable first directory.
    static std::optional<ExifBlock> parse(QByteArray tiff);

    // The orientation (1 to 8); 1 when there is none or it cannot be trusted.
    int orientation() const;
    // DateTimeOriginal and DateTimeDigitized as recorded, "YYYY:MM:DD HH:MM:SS"; empty when absent.
    QByteArray dateTimeOriginal() const;
    QByteArray dateTimeDigitized() const;
    std::optional<Resolution> resolution() const;

    // The directories a value is read from: the first (the picture's) and the Exif one below it.
    enum class Ifd { Picture, Exif };
    // An ASCII value, up to its first NUL; empty when absent.
    QByteArray text(Ifd in, quint16 tag) const;
    // A single RATIONAL; nullopt when absent or its denominator is 0.
    std::optional<double> rational(Ifd in, quint16 tag) const;
    // A single SHORT or LONG.
    std::optional<quint32> number(Ifd in, quint16 tag) const;

    // The block for a new picture of `size`: with `upright`, orientation 1; the pixel dimensions
    // of `size` where they are given; without the thumbnail; with `removeLocation`, without the GPS
    // data, whose bytes are cleared.
    QByteArray edited(QSize size, bool upright, bool removeLocation) const;
    // The block without its GPS data, whose bytes are cleared, and of the same size: every other
    // byte where it was, for a block inside data that others point into.
    QByteArray withoutLocation() const;

private:
    QByteArray tiff_;
};

}  // namespace tessoral
