#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>

namespace tessoral {

// The Photoshop image resources of a JPEG stream (its APP13 blocks joined): the IPTC records, the
// print resolution and whatever else an editor keeps there, as a list of resources.
class PhotoshopBlock {
public:
    // Nullopt when `resources` is not a list of resources through to its end.
    static std::optional<PhotoshopBlock> parse(QByteArray resources);

    // Whether a thumbnail of the picture is among the resources.
    bool hasThumbnail() const;
    // The resources without the thumbnail, every other byte as it was.
    QByteArray withoutThumbnail() const;

    // The first IPTC dataset `number` of `record`, by default the application record (2):
    // "20151029" for the date created (55), "154444+0200" for the time (60); record 1's 90 is
    // the coded character set. The bytes as stored; empty when there is none.
    QByteArray iptcValue(int number, int record = 2) const;

private:
    struct Resource {
        quint16 id = 0;
        qsizetype begin = 0;  // of its signature
        qsizetype end = 0;    // after its padding
        qsizetype dataBegin = 0;
        qsizetype dataEnd = 0;
    };

    QByteArray bytes_;
    std::vector<Resource> resources_;
};

}  // namespace tessoral
