#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>

namespace tessoral {

// Namespaces of the XMP properties the program reads or edits.
namespace xmpns {
inline constexpr QByteArrayView kTiff = "http://ns.adobe.com/tiff/1.0/";
inline constexpr QByteArrayView kExif = "http://ns.adobe.com/exif/1.0/";
inline constexpr QByteArrayView kXmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr QByteArrayView kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr QByteArrayView kXmpNote = "http://ns.adobe.com/xmp/note/";
inline constexpr QByteArrayView kIptcExt = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
}  // namespace xmpns

// A property's name: its namespace URI and its local name.
struct XmpName {
    QByteArrayView ns;
    QByteArrayView local;
};

// What to change in a packet: nothing else is touched.
struct XmpEdit {
    // Simple properties given a new value where they are present (none is added). The values are
    // written as they are: they must need no escaping.
    std::vector<std::pair<XmpName, QByteArray>> set;
    // Properties removed wherever they are, structures and all.
    std::function<bool(const XmpName&)> remove;
};

// An XMP packet read as text, so that an edit keeps every byte it does not need to change:
// properties, their order, formatting and padding, and what an RDF parser would refuse (a
// property stated twice, as photo managers often write). It is XML all the same: a packet that is
// not well-formed, uses a DTD, or binds no namespace for a prefix it uses is not read at all.
class XmpPacket {
public:
    // Nullopt when `text` is not a packet that can be read safely.
    static std::optional<XmpPacket> parse(QByteArray text);

    const QByteArray& text() const { return text_; }
    // The first value of a simple property, given as an attribute or as an element's text,
    // unescaped. Nullopt when there is none.
    std::optional<QByteArray> value(const XmpName& name) const;
    // The first item of an array property (rdf:Seq, rdf:Bag or rdf:Alt), unescaped; or its value
    // where it is simple after all. Nullopt when there is none.
    std::optional<QByteArray> firstItem(const XmpName& name) const;
    // The text with `edit` made: a removed element goes with the line it stood on when it stood
    // alone on it, an attribute with the space before it.
    QByteArray edited(const XmpEdit& edit) const;

private:
    // An element or an attribute met in the text.
    struct Property {
        XmpName name;
        bool attribute = false;
        qsizetype begin = 0;  // of the element's '<', of the space before the attribute
        qsizetype end = 0;    // after the element's end tag, after the attribute's closing quote
        qsizetype valueBegin = 0;  // the attribute's value, the element's content
        qsizetype valueEnd = 0;
        bool simple = false;  // a value of text alone
        bool root = false;    // the document's element, never removed
    };

    bool matchesSet(const Property& property, const XmpEdit& edit, const QByteArray** value) const;

    QByteArray text_;
    std::vector<Property> properties_;  // in the order of the text
};

}  // namespace tessoral
