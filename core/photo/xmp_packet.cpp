/*
 * Indexes the XML text of an XMP packet, then reads and edits the packet through that index. One
 * left-to-right pass in parse() checks the markup and lists elements and attributes, in the order
 * they start, as byte ranges with the namespace their prefix stands for. value() and firstItem()
 * look a name up in that list and unescape the range it gives; edited() turns the list into
 * replacements and copies the bytes between them as they are. The listed names and ranges refer to
 * the packet's own text, so they hold only while that text stays as it was parsed.
 */
#include "core/photo/xmp_packet.h"

#include <algorithm>

#include <QString>

namespace tessoral {

namespace {

// edited() passes over names in this namespace: removing or setting rdf:Description or rdf:li by
// name would break the structure around the properties.
constexpr QByteArrayView kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// XML binds the prefix "xml" to this without a declaration, so resolve() answers it before looking
// at the bindings.
constexpr QByteArrayView kXmlNs = "http://www.w3.org/XML/1998/namespace";
// Deeper than any real packet; keeps a hostile one from costing much.
constexpr qsizetype kMaxDepth = 256;

// The four characters XML counts as white space; std::isspace would also accept form feed and
// vertical tab.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Looser than XML's own rule for names. A colon counts, so a prefixed name is read in one go, and
// the cast lets the bytes of UTF-8 characters through, which as signed chars would compare below
// 0x20.
bool isNameChar(char c) {
    return !isSpace(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' &&
           c != '&' && uchar(c) >= 0x20;
}

// The text of an attribute value or of an element, its references resolved; nullopt for one that
// is not XML.
std::optional<QByteArray> unescaped(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] != '&') {
            out += text[at];
            continue;
        }
        // The name runs to the next semicolon, however far: the stray "&" in "a & b; c" gives the
        // name " b", which matches nothing below and fails the whole text.
        const qsizetype semicolon = text.indexOf(';', at);
        if (semicolon < 0)
            return std::nullopt;
        const QByteArrayView name = text.sliced(at + 1, semicolon - at - 1);
        static const std::pair<QByteArrayView, char> named[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        const auto known = std::find_if(std::begin(named), std::end(named),
                                        [&](const auto& entry) { return entry.first == name; });
        if (known != std::end(named)) {
            out += known->second;
        } else if (name.startsWith('#')) {
            bool ok = false;
            const uint code = name.startsWith("#x") ? name.sliced(2).toUInt(&ok, 16)
                                                    : name.sliced(1).toUInt(&ok, 10);
            if (!ok || code == 0 || code > 0x10FFFF)
                return std::nullopt;
            // "&#233;" and "&#xE9;" both come here as 233 and are written as the two UTF-8 bytes
            // C3 A9.
            const char32_t character = code;
            out += QString::fromUcs4(&character, 1).toUtf8();
        } else {
            return std::nullopt;
        }
        // The loop's own step then passes the semicolon. What was resolved is not looked at again,
        // so "&amp;lt;" gives "&lt;" and not "<".
        at = semicolon;
    }
    return out;
}

// Reads the packet's markup, left to right.
class Scanner {
public:
    explicit Scanner(QByteArrayView text) : text_(text) {}

    bool atEnd() const { return at_ >= text_.size(); }
    qsizetype at() const { return at_; }
    // The position must not lie beyond the end here. skip() does not check, so callers skip only
    // characters they have just seen.
    bool startsWith(QByteArrayView what) const { return text_.sliced(at_).startsWith(what); }
    // The '\0' at the end equals none of the characters the parser asks for, so a text cut short
    // fails the same tests as a wrong one.
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
    void skip(qsizetype count) { at_ += count; }

    // Moves past the next `what`; false when there is none.
    bool skipPast(QByteArrayView what) {
        const qsizetype found = text_.indexOf(what, at_);
        if (found < 0)
            return false;
        at_ = found + what.size();
        return true;
    }
    // Moves to the next '<' or the end.
    void skipText() {
        const qsizetype found = text_.indexOf('<', at_);
        at_ = found < 0 ? text_.size() : found;
    }
    bool skipSpace() {
        const qsizetype from = at_;
        while (!atEnd() && isSpace(text_[at_]))
            ++at_;
        return at_ > from;
    }
    QByteArrayView name() {
        const qsizetype from = at_;
        while (!atEnd() && isNameChar(text_[at_]))
            ++at_;
        return text_.sliced(from, at_ - from);
    }
    // A quoted value: its bounds inside the quotes. False when it is not one.
    bool quoted(qsizetype& begin, qsizetype& end) {
        const char quote = peek();
        if (quote != '"' && quote != '\'')
            return false;
        const qsizetype close = text_.indexOf(quote, at_ + 1);
        if (close < 0)
            return false;
        begin = at_ + 1;
        end = close;
        if (text_.sliced(begin, end - begin).contains('<'))
            return false;
        at_ = close + 1;
        return true;
    }

private:
    QByteArrayView text_;
    qsizetype at_ = 0;
};

// One namespace declaration. Both views point into the packet's text, and the URI is kept as
// written, its references unresolved.
struct Binding {
    QByteArrayView prefix;
    QByteArrayView uri;
};

// The namespace a prefix stands for where `bindings` are in force; nullopt for one never bound.
std::optional<QByteArrayView> resolve(const std::vector<Binding>& bindings, QByteArrayView prefix) {
    if (prefix == "xml")
        return kXmlNs;
    // Searched from the newest, so that a declaration on an inner element hides an outer one of
    // the same prefix.
    for (auto binding = bindings.rbegin(); binding != bindings.rend(); ++binding) {
        if (binding->prefix == prefix)
            return binding->uri;
    }
    return std::nullopt;
}

// Splits at the first colon: "tiff:Orientation" gives "tiff" and "Orientation". Without a colon
// the prefix is empty, which for an element finds the default namespace, bound under the empty
// prefix.
void splitName(QByteArrayView qualified, QByteArrayView& prefix, QByteArrayView& local) {
    const qsizetype colon = qualified.indexOf(':');
    prefix = colon < 0 ? QByteArrayView() : qualified.first(colon);
    local = colon < 0 ? qualified : qualified.sliced(colon + 1);
}

}  // namespace

// Keeps a stack of open elements and, beside it, one of the namespace bindings in force. An
// element is listed at its start tag and completed at its end tag; the first thing that does not
// fit gives up the whole packet.
std::optional<XmpPacket> XmpPacket::parse(QByteArray text) {
    XmpPacket packet;
    packet.text_ = std::move(text);
    // Taken from the member after the move, since the names stored in the properties point into
    // these bytes.
    const QByteArrayView view = packet.text_;
    Scanner scan(view);

    struct Open {
        QByteArrayView name;
        // An index and not a pointer: the list grows, and may move in memory, while the element is
        // open.
        std::size_t property;  // its entry in properties_
        std::size_t bindings;  // how many were in force before it
        bool children = false;
    };
    std::vector<Open> open;
    std::vector<Binding> bindings;
    bool rootDone = false;
    while (!scan.atEnd() && !rootDone) {
        if (scan.peek() != '<') {
            const qsizetype from = scan.at();
            scan.skipText();
            // Text is XML when every reference in it is one; outside the root, nothing but space
            // (and a byte order mark) is.
            if (!open.empty() && !unescaped(view.sliced(from, scan.at() - from)))
                return std::nullopt;
            if (open.empty()) {
                QByteArrayView outside = view.sliced(from, scan.at() - from);
                if (outside.startsWith("\xEF\xBB\xBF"))
                    outside = outside.sliced(3);
                if (!std::all_of(outside.begin(), outside.end(), isSpace))
                    return std::nullopt;
            }
            continue;
        }
        // The order of these tests matters: "<!--" and "<![CDATA[" also start with "<!", which is
        // refused.
        if (scan.startsWith("<?")) {
            if (!scan.skipPast("?>"))
                return std::nullopt;
        } else if (scan.startsWith("<!--")) {
            if (!scan.skipPast("-->"))
                return std::nullopt;
        } else if (scan.startsWith("<![CDATA[")) {
            if (open.empty() || !scan.skipPast("]]>"))
                return std::nullopt;
            // unescaped() does not know CDATA, so the element no longer counts as simple: value()
            // passes it over and edited() sets no value in it, though it can still be removed.
            packet.properties_[open.back().property].simple = false;
        } else if (scan.startsWith("<!")) {
            return std::nullopt;  // a DTD: no packet has one, and its entities could be anything
        } else if (scan.startsWith("</")) {
            const qsizetype begin = scan.at();
            scan.skip(2);
            const QByteArrayView name = scan.name();
            scan.skipSpace();
            if (open.empty() || name != open.back().name || scan.peek() != '>')
                return std::nullopt;
            scan.skip(1);
            // Only now are the element's end and the end of its content known; the start tag had
            // filled in its own end for both.
            Property& element = packet.properties_[open.back().property];
            element.valueEnd = begin;
            element.end = scan.at();
            element.simple = element.simple && !open.back().children;
            // Drops the declarations made on this element's start tag, which do not reach its
            // siblings.
            bindings.resize(open.back().bindings);
            open.pop_back();
            rootDone = open.empty();
        } else {
            const qsizetype begin = scan.at();
            scan.skip(1);
            const QByteArrayView qualified = scan.name();
            // With 256 elements open, one more is refused, even a self-closing one.
            if (qualified.isEmpty() || qsizetype(open.size()) >= kMaxDepth)
                return std::nullopt;
            struct Attribute {
                QByteArrayView qualified;
                qsizetype begin, valueBegin, valueEnd, end;
            };
            std::vector<Attribute> attributes;
            const std::size_t boundBefore = bindings.size();
            bool selfClosing = false;
            for (;;) {
                // An attribute's range starts at the space before it, so removing it leaves no
                // gap. In `<a b="1" c="2">`, b covers 2 to 8 and c 8 to 14; without b the tag
                // reads `<a c="2">`.
                const qsizetype spaceBegin = scan.at();
                const bool spaced = scan.skipSpace();
                if (scan.startsWith("/>")) {
                    selfClosing = true;
                    scan.skip(2);
                    break;
                }
                if (scan.peek() == '>') {
                    scan.skip(1);
                    break;
                }
                Attribute attribute{scan.name(), spaceBegin, 0, 0, 0};
                if (!spaced || attribute.qualified.isEmpty())
                    return std::nullopt;
                scan.skipSpace();
                if (scan.peek() != '=')
                    return std::nullopt;
                scan.skip(1);
                scan.skipSpace();
                if (!scan.quoted(attribute.valueBegin, attribute.valueEnd))
                    return std::nullopt;
                attribute.end = scan.at();
                const QByteArrayView value =
                    view.sliced(attribute.valueBegin, attribute.valueEnd - attribute.valueBegin);
                if (!unescaped(value))
                    return std::nullopt;
                // Declarations become bindings and are not listed as properties, so no edit can
                // remove one that other names depend on.
                if (attribute.qualified == "xmlns")
                    bindings.push_back({QByteArrayView(), value});
                else if (attribute.qualified.startsWith("xmlns:"))
                    bindings.push_back({attribute.qualified.sliced(6), value});
                else
                    attributes.push_back(attribute);
            }
            if (!open.empty())
                open.back().children = true;
            QByteArrayView prefix, local;
            splitName(qualified, prefix, local);
            // Resolved only after the whole tag is read, because a tag may use a prefix that it
            // declares itself, even further on.
            const std::optional<QByteArrayView> ns = resolve(bindings, prefix);
            if (!ns)
                return std::nullopt;
            const std::size_t index = packet.properties_.size();
            Property element;
            element.name = {*ns, local};
            element.begin = begin;
            element.valueBegin = scan.at();
            element.valueEnd = scan.at();
            element.end = scan.at();
            // `<a/>` has no content to read or replace, so it is not simple; `<a></a>` is, with an
            // empty value.
            element.simple = !selfClosing;
            element.root = open.empty();
            packet.properties_.push_back(element);
            for (const Attribute& attribute : attributes) {
                splitName(attribute.qualified, prefix, local);
                // An attribute without a prefix is in no namespace: not a property.
                const std::optional<QByteArrayView> attributeNs =
                    prefix.isEmpty() ? std::optional<QByteArrayView>(QByteArrayView())
                                     : resolve(bindings, prefix);
                if (!attributeNs)
                    return std::nullopt;
                Property property;
                property.name = {*attributeNs, local};
                property.attribute = true;
                property.begin = attribute.begin;
                property.end = attribute.end;
                property.valueBegin = attribute.valueBegin;
                property.valueEnd = attribute.valueEnd;
                property.simple = true;
                packet.properties_.push_back(property);
            }
            if (selfClosing)
                bindings.resize(boundBefore);
            else
                open.push_back({qualified, index, boundBefore});
            rootDone = selfClosing && open.empty();
        }
    }
    // What follows the root (the packet's trailer, its padding) is kept as it is, unread.
    if (!rootDone)
        return std::nullopt;
    return packet;
}

// Entries of that name that are not simple are passed over, so a later simple one can still
// answer.
std::optional<QByteArray> XmpPacket::value(const XmpName& name) const {
    for (const Property& property : properties_) {
        if (property.simple && property.name.ns == name.ns && property.name.local == name.local)
            return unescaped(QByteArrayView(text_).sliced(property.valueBegin,
                                                          property.valueEnd - property.valueBegin));
    }
    return std::nullopt;
}

// For a dc:creator holding an rdf:Seq of two rdf:li, "A" and "B", the list reads creator, Seq, li,
// li. The first two hold elements and are not simple, so the first li answers with "A". Only the
// first property of that name is tried.
std::optional<QByteArray> XmpPacket::firstItem(const XmpName& name) const {
    for (auto it = properties_.begin(); it != properties_.end(); ++it) {
        if (it->name.ns != name.ns || it->name.local != name.local)
            continue;
        if (it->simple)
            return value(name);
        // The items are the elements inside it, in the order of the text.
        const auto inside = std::find_if(std::next(it), properties_.end(), [&](const Property& p) {
            return p.begin >= it->end || (p.simple && p.name.local == "li");
        });
        // The search also stops at the first entry beyond the element, so an empty array gives
        // nullopt and not an item of the next array.
        if (inside == properties_.end() || inside->begin >= it->end)
            return std::nullopt;
        return unescaped(QByteArrayView(text_).sliced(inside->valueBegin,
                                                      inside->valueEnd - inside->valueBegin));
    }
    return std::nullopt;
}

// When `edit.set` names a property twice, the first entry wins. `value` is set only on a match and
// points into `edit`, which must outlive its use.
bool XmpPacket::matchesSet(const Property& property, const XmpEdit& edit,
                           const QByteArray** value) const {
    if (!property.simple)
        return false;
    for (const auto& [name, newValue] : edit.set) {
        if (property.name.ns == name.ns && property.name.local == name.local) {
            *value = &newValue;
            return true;
        }
    }
    return false;
}

QByteArray XmpPacket::edited(const XmpEdit& edit) const {
    struct Change {
        qsizetype begin;
        qsizetype end;
        QByteArrayView replacement;
    };
    const QByteArrayView view = text_;
    std::vector<Change> changes;
    // Entries are in the order they start, so one that starts before the end of the last removed
    // range lies inside it. An attribute directly after a removed one starts exactly at that end
    // and is still looked at.
    qsizetype removedUntil = 0;
    for (const Property& property : properties_) {
        if (property.begin < removedUntil)
            continue;  // inside what goes already
        if (property.name.ns == kRdf)
            continue;  // the syntax, no property
        // The empty function is tested for first, since calling it would throw. Removal comes
        // before setting, so a property that both apply to is removed.
        if (edit.remove && edit.remove(property.name) && !property.root) {
            qsizetype begin = property.begin;
            if (!property.attribute) {
                // Alone on its line, the line goes with it.
                qsizetype lineStart = begin;
                while (lineStart > 0 && (view[lineStart - 1] == ' ' || view[lineStart - 1] == '\t'))
                    --lineStart;
                const qsizetype after = property.end;
                if (lineStart > 0 && view[lineStart - 1] == '\n' &&
                    (after == view.size() || view[after] == '\n' || view[after] == '\r')) {
                    // The line break before the element goes and the one after it stays, to end
                    // the previous line. A "\r" before that "\n" goes too, so that no half of a
                    // "\r\n" is left.
                    begin = lineStart - 1;
                    if (begin > 0 && view[begin - 1] == '\r')
                        --begin;
                }
            }
            changes.push_back({begin, property.end, {}});
            removedUntil = property.end;
            continue;
        }
        // Every simple occurrence gets the new value, so a property stated both as an attribute
        // and as an element stays consistent.
        if (const QByteArray* value = nullptr; matchesSet(property, edit, &value))
            changes.push_back({property.valueBegin, property.valueEnd, *value});
    }
    // An element's attributes come after it in the list but before its value in the text.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.begin < b.begin; });
    QByteArray out;
    out.reserve(text_.size());
    qsizetype copied = 0;
    // Relies on the ranges being sorted and not overlapping, or the length copied would be
    // negative. With no changes the text comes out byte for byte the same, which updateSidecars()
    // uses to leave a file untouched.
    for (const Change& change : changes) {
        out += view.sliced(copied, change.begin - copied);
        out += change.replacement;
        copied = change.end;
    }
    out += view.sliced(copied);
    return out;
}

}  // namespace tessoral
