/*
 * Checks that XMP text is parsed strictly, that an edit touches only the bytes it has to, and that
 * single values can be read back. Test text is mostly a description wrapped into a full packet by
 * one helper, while a second helper parses the text and applies a fixed edit. Expected results are
 * compared as whole byte strings, so a change in quoting, spacing or line ends fails too.
 */
#include "core/photo/xmp_packet.h"

#include <gtest/gtest.h>

#include "core/photo/photo_metadata.h"

namespace tessoral {
namespace {

// The namespaces as photo managers declare them.
const QByteArray kNamespaces =
    R"( xmlns:tiff="http://ns.adobe.com/tiff/1.0/" xmlns:exif="http://ns.adobe.com/exif/1.0/")"
    R"( xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:xmpGImg="http://ns.adobe.com/xap/1.0/g/img/")"
    R"( xmlns:Iptc4xmpExt="http://iptc.org/std/Iptc4xmpExt/2008-02-29/")"
    R"( xmlns:dc="http://purl.org/dc/elements/1.1/")";

// Wraps a description in the envelope found in photo files: a header whose begin value is a UTF-8
// byte order mark, the outer elements, padding of spaces and a trailer. Callers supply only what
// goes inside rdf:RDF.
QByteArray packet(const QByteArray& description) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
           description +
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "                                                  \n"
           "<?xpacket end=\"w\"?>";
}

// The new picture size is always 32 by 48, which is where the 32 for a width and the 48 for a
// length in the expected texts come from. Text that cannot be parsed is reported as a failure and
// gives an empty result, so the caller's comparison fails as well.
QByteArray edited(const QByteArray& text, bool removeLocation, bool dimensions = true) {
    const std::optional<XmpPacket> xmp = XmpPacket::parse(text);
    if (!xmp) {
        ADD_FAILURE() << "not read: " << text.toStdString();
        return {};
    }
    return xmp->edited(xmpEditFor({QSize(32, 48), true, removeLocation}, dimensions));
}

struct EditCase {
    const char* name;
    QByteArray before;
    QByteArray after;  // with the location removed
};

// What goes takes its own white space with it. An attribute leaves with the space before it, so
// PixelXDimension='48' followed by a longitude ends as PixelXDimension='32' directly before the
// "/>", still in single quotes. An element alone on its line takes the whole line, CRLF included;
// one that shares its line, like e:GPSLatitude, leaves the indentation for its neighbour.
TEST(XmpPacketTest, AnEditChangesTheFewValuesItMustAndNoOtherByte) {
    // Properties are recognised by namespace address, not by prefix: e:GPSLatitude goes because e
    // is bound to the exif address, while my:GPSLatitude stays. Coordinates are also removed
    // inside location structures, but City and Sublocation beside them remain. In the first case
    // both copies of Orientation must change, or readers could disagree on which one counts.
    const EditCase cases[] = {
        {"attributes, the same property twice (refused by RDF parsers)",
         packet("  <rdf:Description rdf:about=\"\"" + kNamespaces +
                "\n   tiff:Orientation=\"6\" xmp:Rating=\"5\" exif:GPSLatitude=\"48,51.4N\""
                "\n   exif:PixelXDimension='48' exif:GPSLongitude=\"2,21.05E\"/>\n"
                "  <rdf:Description rdf:about=\"\"" +
                kNamespaces + " tiff:Orientation=\"6\" xmp:Rating=\"5\"/>\n"),
         packet("  <rdf:Description rdf:about=\"\"" + kNamespaces +
                "\n   tiff:Orientation=\"1\" xmp:Rating=\"5\""
                "\n   exif:PixelXDimension='32'/>\n"
                "  <rdf:Description rdf:about=\"\"" +
                kNamespaces + " tiff:Orientation=\"1\" xmp:Rating=\"5\"/>\n")},
        {"elements, a thumbnail, a location with its coordinates, CRLF lines",
         packet("  <rdf:Description rdf:about=\"\"" + kNamespaces +
                ">\r\n"
                "   <tiff:Orientation>8</tiff:Orientation>\r\n"
                "   <tiff:ImageLength>32</tiff:ImageLength>\r\n"
                "   <exif:GPSAltitude>120/1</exif:GPSAltitude>\r\n"
                "   <xmp:Thumbnails><rdf:Alt><rdf:li rdf:parseType=\"Resource\">"
                "<xmpGImg:image>/9j/4AAQ</xmpGImg:image></rdf:li></rdf:Alt></xmp:Thumbnails>\r\n"
                "   <Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType=\"Resource\">\r\n"
                "     <Iptc4xmpExt:City>Paris</Iptc4xmpExt:City>\r\n"
                "     <exif:GPSLatitude>48,51.4N</exif:GPSLatitude>\r\n"
                "    </rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>\r\n"
                "   <Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li exif:GPSLongitude=\"2,21E\""
                " Iptc4xmpExt:Sublocation=\"Pont Neuf\"/></rdf:Bag></Iptc4xmpExt:LocationShown>\r\n"
                "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Quai &amp; pont</rdf:li>"
                "</rdf:Alt></dc:title>\r\n"
                "  </rdf:Description>\r\n"),
         packet("  <rdf:Description rdf:about=\"\"" + kNamespaces +
                ">\r\n"
                "   <tiff:Orientation>1</tiff:Orientation>\r\n"
                "   <tiff:ImageLength>48</tiff:ImageLength>\r\n"
                "   <Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li rdf:parseType=\"Resource\">\r\n"
                "     <Iptc4xmpExt:City>Paris</Iptc4xmpExt:City>\r\n"
                "    </rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>\r\n"
                "   <Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li"
                " Iptc4xmpExt:Sublocation=\"Pont Neuf\"/></rdf:Bag></Iptc4xmpExt:LocationShown>\r\n"
                "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Quai &amp; pont</rdf:li>"
                "</rdf:Alt></dc:title>\r\n"
                "  </rdf:Description>\r\n")},
        {"prefixes of the writer's own; a GPS name in another namespace",
         packet("  <rdf:Description rdf:about=\"\" xmlns:e=\"http://ns.adobe.com/exif/1.0/\""
                " xmlns:my=\"urn:example:my\" xmlns:t=\"http://ns.adobe.com/tiff/1.0/\">\n"
                "   <e:GPSLatitude>48,51.4N</e:GPSLatitude><my:GPSLatitude>kept</my:GPSLatitude>\n"
                "   <t:Orientation>3</t:Orientation>\n"
                "  </rdf:Description>\n"),
         packet("  <rdf:Description rdf:about=\"\" xmlns:e=\"http://ns.adobe.com/exif/1.0/\""
                " xmlns:my=\"urn:example:my\" xmlns:t=\"http://ns.adobe.com/tiff/1.0/\">\n"
                "   <my:GPSLatitude>kept</my:GPSLatitude>\n"
                "   <t:Orientation>1</t:Orientation>\n"
                "  </rdf:Description>\n")},
        {"nothing to change",
         packet("  <rdf:Description rdf:about=\"\"" + kNamespaces +
                " xmp:Rating=\"3\"><!-- a comment --><dc:format>image/jpeg</dc:format>"
                "</rdf:Description>\n"),
         packet("  <rdf:Description rdf:about=\"\"" + kNamespaces +
                " xmp:Rating=\"3\"><!-- a comment --><dc:format>image/jpeg</dc:format>"
                "</rdf:Description>\n")},
    };
    for (const EditCase& c : cases) {
        // Names the case in any failure below, including one raised inside edited().
        SCOPED_TRACE(c.name);
        EXPECT_EQ(edited(c.before, true), c.after);
        const QByteArray kept = edited(c.before, false);
        // Counts the text "GPS" itself, in start and end tags alike, because the other values
        // still change in this run and a whole comparison with the input would fail.
        EXPECT_EQ(kept.count("GPS"), c.before.count("GPS")) << "coordinates stay unless asked";
        EXPECT_EQ(edited(c.after, true), c.after) << "a second edit changes nothing";
        ASSERT_TRUE(XmpPacket::parse(c.after)) << "still XML";
    }
}

TEST(XmpPacketTest, ASidecarGetsItsOrientationAndLocationEditedButKeepsSizesAndThumbnails) {
    const QByteArray before =
        packet("  <rdf:Description rdf:about=\"\"" + kNamespaces +
               " tiff:Orientation=\"6\" tiff:ImageWidth=\"48\" exif:GPSLatitude=\"1,2N\">\n"
               "   <xmp:Thumbnails>the old picture</xmp:Thumbnails>\n"
               "  </rdf:Description>\n");
    // The third argument switches off the size edit. The width of 48 differs from the new 32, so
    // an unwanted change would show. Orientation still goes from 6 to 1 and the latitude is
    // removed.
    EXPECT_EQ(edited(before, true, false),
              packet("  <rdf:Description rdf:about=\"\"" + kNamespaces +
                     " tiff:Orientation=\"1\" tiff:ImageWidth=\"48\">\n"
                     "   <xmp:Thumbnails>the old picture</xmp:Thumbnails>\n"
                     "  </rdf:Description>\n"));
}

TEST(XmpPacketTest, OnlyWellFormedXmlIsRead) {
    // A valid description used in both lists, so that a refusal comes from the defect added around
    // it.
    const QByteArray description = "<rdf:Description rdf:about=\"\"" + kNamespaces + "/>\n";
    // Each text carries one defect. The first is cut at 120 bytes, inside the rdf:RDF start tag.
    // &nbsp; is refused because XML predefines only amp, lt, gt, quot and apos, and a DTD, which
    // could declare more, is refused itself. The last but one has neither an element nor any text,
    // only a processing instruction and spaces.
    const std::pair<const char*, QByteArray> refused[] = {
        {"cut short", packet(description).left(120)},
        {"an end tag of another element", packet("<dc:title></dc:subject>\n")},
        {"a DTD", "<!DOCTYPE x [<!ENTITY e \"GPS\">]>" + packet(description)},
        {"a prefix never bound", packet("<rdf:Description nope:Rating=\"1\"/>\n")},
        {"a value without quotes", packet("<rdf:Description" + kNamespaces + " xmp:Rating=5/>\n")},
        {"an unknown entity", packet("<rdf:Description" + kNamespaces + " xmp:Label=\"&nbsp;\"/>")},
        {"'<' in a value", packet("<rdf:Description" + kNamespaces + " xmp:Label=\"<\"/>")},
        {"a bare '&' in text, which a removal could leave as a value",
         packet("<rdf:Description" + kNamespaces +
                "><exif:GPSLatitude>1,2N</exif:GPSLatitude> & </rdf:Description>")},
        {"text before the root", "words " + packet(description)},
        {"no root", "<?xpacket begin=\"\"?>   "},
        {"attributes without space between",
         packet("<rdf:Description" + kNamespaces + " xmp:Rating=\"1\"xmp:Label=\"x\"/>")},
    };
    for (const auto& [name, text] : refused)
        EXPECT_FALSE(XmpPacket::parse(text)) << name;

    // Variations that must still be read. Zero bytes are not legal XML characters, yet they are
    // accepted as padding after the trailer. The last text has neither the xpacket lines nor the
    // x:xmpmeta element around rdf:RDF.
    const std::pair<const char*, QByteArray> read[] = {
        {"a packet", packet(description)},
        {"padding of zeros after the trailer", packet(description) + QByteArray(40, '\0')},
        {"a byte order mark before the root", "\xEF\xBB\xBF" + packet(description)},
        {"a root of RDF alone",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" + description +
             "</rdf:RDF>"},
    };
    for (const auto& [name, text] : read)
        EXPECT_TRUE(XmpPacket::parse(text)) << name;
}

TEST(XmpPacketTest, AValueIsReadUnescapedFromAnAttributeOrAnElement) {
    // Label is an attribute and CreateDate an element, so both forms are covered. &#x42; is the
    // character with code 0x42, a 'B', which makes "&#x42;lue" read as "Blue".
    const std::optional<XmpPacket> xmp =
        XmpPacket::parse(packet("<rdf:Description" + kNamespaces +
                                " xmp:Label=\"Red &amp; &#x42;lue\">"
                                "<xmp:CreateDate>2015-10-29T15:44:44+02:00</xmp:CreateDate>"
                                "<dc:title><rdf:Alt><rdf:li>x</rdf:li></rdf:Alt></dc:title>"
                                "</rdf:Description>"));
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(xmp);
    EXPECT_EQ(xmp->value({xmpns::kXmp, "Label"}), QByteArray("Red & Blue"));
    EXPECT_EQ(xmp->value({xmpns::kXmp, "CreateDate"}), QByteArray("2015-10-29T15:44:44+02:00"));
    EXPECT_EQ(xmp->value({"http://purl.org/dc/elements/1.1/", "title"}), std::nullopt)
        << "a structure is no simple value";
    // A property that does not occur gives no value, rather than an empty one.
    EXPECT_EQ(xmp->value({xmpns::kXmp, "Rating"}), std::nullopt);
}

}  // namespace
}  // namespace tessoral
