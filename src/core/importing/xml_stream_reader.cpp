/*
 * A pull parser over a growing buffer: next() gets input from the Source in 64 KiB pieces through
 * fill(), skips processing instructions (the XML declaration among them), comments and white space
 * outside the document element, and returns one start, end, text or end event per call. The open
 * elements' names sit back to back in m_names, and m_openEnds holds where each one ends, so an end
 * tag is checked against the innermost name. Names, attribute values and text are views into the
 * buffer or into reused storage strings, and fill() compacts the buffer, so each view lasts only
 * until the next call.
 */
#include "xml_stream_reader.h"

#include "core/util/text.h"
#include "xlsx_error.h"

#include <cstdint>

namespace tallymed {

namespace {

// Large enough that a sheet's rows are read in few calls, small enough to stay in the cache.
constexpr std::size_t chunkSize = 64 * 1024;

// The four characters XML counts as white space; other control characters and non-ASCII spaces are
// not.
bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True for an empty view as well.
bool allSpace(std::string_view s) {
    for (char c : s) {
        if (!isXmlSpace(c)) {
            return false;
        }
    }
    return true;
}

// Whether the text needs decoding: an entity or a carriage return. A plain loop: the standard
// find_first_of searches the set once per character.
bool needsDecoding(std::string_view s) {
    for (const char c : s) {
        if (c == '&' || c == '\r') {
            return true;
        }
    }
    return false;
}

// A loose check: it refuses an empty name, a first character that is a digit, '-' or '.', and any
// of the listed delimiters anywhere; every other byte, non-ASCII ones included, is accepted.
bool isValidName(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '-' || name[0] == '.') {
        return false;
    }
    for (const char c : name) {
        if (c == '=' || c == '"' || c == '\'' || c == '/' || c == '<' || c == '>' || c == '&') {
            return false;
        }
    }
    return true;
}

// Drops everything up to and including the first colon: "r:id" gives "id", "a:b:c" gives "b:c",
// and a name with no colon comes back whole.
std::string_view withoutPrefix(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The character an entity or character reference stands for ("amp", "#233", "#xE9"), appended
// to `out`; false when the name is none of those, and the text is then kept as written.
bool appendReference(std::string_view name, std::string& out) {
    if (name == "lt") {
        out += '<';
    } else if (name == "gt") {
        out += '>';
    } else if (name == "amp") {
        out += '&';
    } else if (name == "apos") {
        out += '\'';
    } else if (name == "quot") {
        out += '"';
    } else if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        // At most eight digits keeps the value within uint32_t (99999999 decimal, 0xFFFFFFFF hex),
        // so it cannot wrap before the range test below.
        if (digits.empty() || digits.size() > 8) {
            return false;
        }
        std::uint32_t cp = 0;
        for (char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') {
                d = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            }
            if (d < 0) {
                return false;
            }
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        // Zero, values past the last Unicode code point and the UTF-16 surrogate range are not
        // characters, so "&#0;" or "&#xD800;" stays as written.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        appendUtf8(out, cp);
    } else {
        return false;
    }
    return true;
}

} // namespace

// Reads until at least three bytes have arrived or the input ends, so a byte-order mark split
// across the first pieces is still seen; it is skipped by starting m_pos past it.
XmlStreamReader::XmlStreamReader(Source source, std::string partName, std::size_t maxDepth)
    : m_source(std::move(source)), m_part(std::move(partName)), m_maxDepth(maxDepth) {
    while (m_buffer.size() < 3 && fill()) {
    }
    if (m_buffer.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        m_pos = 3;
    }
}

void XmlStreamReader::fail(const std::string& what) const {
    throw XlsxError("Part " + m_part + " is not well-formed XML: " + what + ".");
}

// Erases the consumed bytes before m_pos first, so the buffer holds only unread input. Offsets
// counted from m_pos survive a fill, but pointers and views into the buffer do not. Once the
// source has returned 0, the source is not called again.
bool XmlStreamReader::fill() {
    if (m_eof) {
        return false;
    }
    if (m_pos > 0) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    const std::size_t old = m_buffer.size();
    m_buffer.resize(old + chunkSize);
    const std::size_t n = m_source(m_buffer.data() + old, chunkSize);
    m_buffer.resize(old + n);
    if (n == 0) {
        m_eof = true;
    }
    return n > 0;
}

std::size_t XmlStreamReader::find(std::string_view pattern) {
    std::size_t from = 0;
    for (;;) {
        // Rebuilt on each round because fill() moves the unread bytes to the front; `from` stays a
        // valid index, since it counts from m_pos.
        const std::string_view available(m_buffer.data() + m_pos, m_buffer.size() - m_pos);
        const std::size_t at = pattern.size() == 1 ? available.find(pattern[0], from) : available.find(pattern, from);
        if (at != std::string_view::npos) {
            return at;
        }
        // A pattern may straddle the end of what has arrived.
        from = available.size() >= pattern.size() ? available.size() - pattern.size() + 1 : 0;
        // For "-->" with 10 bytes available, the next search starts at 8, so a "--" at 8 and 9
        // followed by '>' in the next piece is found at 8.
        if (!fill()) {
            return std::string_view::npos;
        }
    }
}

// Starts at 1 to pass the '<'. `i` and the open quote are kept across fills, so scanning resumes
// where it stopped; '>' or '<' inside a quoted value is ignored. A '<' outside quotes fails at
// once instead of being taken into the tag.
std::size_t XmlStreamReader::findTagEnd() {
    std::size_t i = 1;
    char quote = 0;
    for (;;) {
        const char* data = m_buffer.data() + m_pos;
        const std::size_t size = m_buffer.size() - m_pos;
        for (; i < size; ++i) {
            const char c = data[i];
            if (quote) {
                if (c == quote) {
                    quote = 0;
                }
            } else if (c == '>') {
                return i;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '<') {
                fail("a tag is not closed");
            }
        }
        if (!fill()) {
            return std::string_view::npos;
        }
    }
}

// A linear scan. When a tag carries both "id" and "r:id", both answer to "id" and the earlier one
// in the tag is returned.
std::optional<std::string_view> XmlStreamReader::attribute(std::string_view localName) const {
    for (const auto& a : m_attributes) {
        if (a.localName == localName) {
            return a.value;
        }
    }
    return std::nullopt;
}

// Returns `raw` itself when nothing needs changing, so the result may point into the buffer or
// into `storage`. A "\r\n" pair and a lone "\r" each become a single "\n".
std::string_view XmlStreamReader::decode(std::string_view raw, std::string& storage) {
    if (!needsDecoding(raw)) {
        return raw;
    }
    storage.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\r') {
            // Line ends read as "\n", whichever convention the producer used.
            storage += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') {
                ++i;
            }
        } else if (c == '&') {
            const std::size_t semicolon = raw.find(';', i + 1);
            // A reference is tried only when a ';' lies at most 12 characters past the '&', which
            // is room for "&#x10FFFF;". Otherwise, or when appendReference refuses the name, only
            // the '&' is copied and the rest follows character by character, so "&foo;" stays
            // "&foo;".
            if (semicolon != std::string_view::npos && semicolon - i <= 12 &&
                appendReference(raw.substr(i + 1, semicolon - i - 1), storage)) {
                i = semicolon;
            } else {
                storage += '&';
            }
        } else {
            storage += c;
        }
    }
    return storage;
}

XmlStreamReader::Event XmlStreamReader::next() {
    // The end event of a self-closing tag, delivered on the call after its start; it pops the name
    // that readStartTag pushed.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        m_names.resize(m_openEnds.size() > 1 ? m_openEnds[m_openEnds.size() - 2] : 0);
        m_openEnds.pop_back();
        m_localName = withoutPrefix(m_endName);
        return Event::endElement;
    }
    for (;;) {
        // At the end of the input the document is accepted only if every element is closed and a
        // start tag was seen, so an empty document fails with "there is no document element".
        if (m_pos >= m_buffer.size() && !fill()) {
            if (!m_openEnds.empty()) {
                fail("an element is not closed");
            }
            if (!m_seenRoot) {
                fail("there is no document element");
            }
            return Event::end;
        }
        // A text run lasts up to the next '<' or the end of the input. Outside any element only
        // white space is allowed, and it yields no event.
        if (m_buffer[m_pos] != '<') {
            std::size_t length = find("<");
            if (length == std::string_view::npos) {
                length = m_buffer.size() - m_pos;
            }
            const std::string_view raw(m_buffer.data() + m_pos, length);
            m_pos += length;
            if (m_openEnds.empty()) {
                if (!allSpace(raw)) {
                    fail("text outside the document element");
                }
                continue;
            }
            m_text = decode(raw, m_textStorage);
            m_textIsCData = false;
            return Event::text;
        }
        // Makes sure n bytes from m_pos are buffered, reading more as needed, because the '<' may
        // be the last byte of a piece. Returns false only when the input ends first.
        const auto available = [this](std::size_t n) {
            while (m_buffer.size() - m_pos < n) {
                if (!fill()) {
                    return false;
                }
            }
            return true;
        };
        if (!available(2)) {
            fail("the document ends inside a tag");
        }
        const char kind = m_buffer[m_pos + 1];
        if (kind == '/') {
            // A plain search for '>' is enough here, since end tags carry no quoted values.
            const std::size_t length = find(">");
            if (length == std::string_view::npos) {
                fail("an end tag is not closed");
            }
            return readEndTag(length);
        }
        if (kind == '?') {
            const std::size_t length = find("?>");
            if (length == std::string_view::npos) {
                fail("a processing instruction is not closed");
            }
            m_pos += length + 2;
            continue;
        }
        if (kind == '!') {
            // When fewer than four bytes remain, the comparison is skipped and the CDATA check
            // follows.
            if (available(4) && m_buffer.compare(m_pos, 4, "<!--") == 0) {
                const std::size_t length = find("-->");
                if (length == std::string_view::npos) {
                    fail("a comment is not closed");
                }
                m_pos += length + 3;
                continue;
            }
            if (available(9) && m_buffer.compare(m_pos, 9, "<![CDATA[") == 0) {
                const std::size_t length = find("]]>");
                if (length == std::string_view::npos || m_openEnds.empty()) {
                    fail("a CDATA section is misplaced or not closed");
                }
                // The search counted from the '<', so the content starts 9 bytes in. For
                // "<![CDATA[ab]]>", length is 11, the content is the 2 bytes "ab", and m_pos moves
                // 14. Decoding is skipped when the content holds no '\r'.
                const std::string_view raw(m_buffer.data() + m_pos + 9, length - 9);
                m_pos += length + 3;
                m_text = raw.find('\r') == std::string_view::npos ? raw : decode(raw, m_textStorage);
                m_textIsCData = true;
                return Event::text;
            }
            // A document type declaration is the only way to define entities; no producer of
            // workbooks writes one, so it is refused rather than trusted to be harmless.
            throw XlsxError("Part " + m_part + " declares a document type.");
        }
        const std::size_t length = findTagEnd();
        if (length == std::string_view::npos) {
            fail("a tag is not closed");
        }
        return readStartTag(length);
    }
}

// The name lies between "</" and '>', with trailing white space removed. With "ab" and then "c"
// open, m_names is "abc" and m_openEnds is {2, 3}, so the end tag must read exactly "c", the part
// after offset 2.
XmlStreamReader::Event XmlStreamReader::readEndTag(std::size_t length) {
    std::string_view name(m_buffer.data() + m_pos + 2, length - 2);
    while (!name.empty() && isXmlSpace(name.back())) {
        name.remove_suffix(1);
    }
    if (m_openEnds.empty()) {
        fail("an end tag closes nothing");
    }
    const std::size_t start = m_openEnds.size() > 1 ? m_openEnds[m_openEnds.size() - 2] : 0;
    if (std::string_view(m_names).substr(start) != name) {
        fail("an end tag does not match its start tag");
    }
    m_names.resize(start);
    m_openEnds.pop_back();
    m_localName = withoutPrefix(name);
    m_pos += length + 1;
    return Event::endElement;
}

// `length` is the offset of the closing '>' from m_pos. The name runs to the first white space, so
// in "<a />" the name is "a" and the loop below skips the spaces; a trailing '/' marks a
// self-closing tag.
XmlStreamReader::Event XmlStreamReader::readStartTag(std::size_t length) {
    std::string_view tag(m_buffer.data() + m_pos + 1, length - 1);
    const bool selfClosing = !tag.empty() && tag.back() == '/';
    if (selfClosing) {
        tag.remove_suffix(1);
    }
    std::size_t i = 0;
    while (i < tag.size() && !isXmlSpace(tag[i])) {
        ++i;
    }
    const std::string_view name = tag.substr(0, i);
    if (!isValidName(name)) {
        fail("a tag has no valid name");
    }

    // Values that need decoding go to storage; their views are taken once the storage stops moving.
    struct Parsed {
        std::string_view name;
        std::string_view value;
        std::size_t storage; // npos: the value is `value` as it stands in the buffer
    };
    // Kept between calls on each thread, so its capacity is reused; it is cleared first.
    thread_local std::vector<Parsed> parsed;
    parsed.clear();
    std::size_t stored = 0;
    for (;;) {
        while (i < tag.size() && isXmlSpace(tag[i])) {
            ++i;
        }
        if (i >= tag.size()) {
            break;
        }
        const std::size_t nameStart = i;
        while (i < tag.size() && tag[i] != '=' && !isXmlSpace(tag[i])) {
            ++i;
        }
        const std::string_view attributeName = tag.substr(nameStart, i - nameStart);
        while (i < tag.size() && isXmlSpace(tag[i])) {
            ++i;
        }
        // A name must be followed, after optional white space, by '=', so "<a b>" fails here.
        if (attributeName.empty() || i >= tag.size() || tag[i] != '=') {
            fail("an attribute has no value");
        }
        ++i;
        while (i < tag.size() && isXmlSpace(tag[i])) {
            ++i;
        }
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) {
            fail("an attribute value is not quoted");
        }
        const char quote = tag[i++];
        // The value ends at the next quote of the same kind, so the other quote character may
        // appear inside, as in title="it's".
        const std::size_t close = tag.find(quote, i);
        if (close == std::string_view::npos) {
            fail("an attribute value is not closed");
        }
        const std::string_view raw = tag.substr(i, close - i);
        i = close + 1;
        if (!needsDecoding(raw)) {
            parsed.push_back({attributeName, raw, std::string::npos});
        } else {
            // Strings in m_attributeStorage are reused from tag to tag, and the vector grows only
            // when a tag has more decoded values than any before. Growing can move short strings'
            // characters, which is why views into storage are built only after this loop.
            if (m_attributeStorage.size() <= stored) {
                m_attributeStorage.emplace_back();
            }
            decode(raw, m_attributeStorage[stored]);
            parsed.push_back({attributeName, {}, stored++});
        }
    }
    m_attributes.clear();
    for (const auto& p : parsed) {
        m_attributes.push_back({withoutPrefix(p.name), p.storage == std::string::npos
                                                           ? p.value
                                                           : std::string_view(m_attributeStorage[p.storage])});
    }

    // Checked before the name is pushed, so with the default of 64 the 65th nested start tag
    // throws.
    if (m_openEnds.size() >= m_maxDepth) {
        throw XlsxError("Part " + m_part + " nests elements more than " + std::to_string(m_maxDepth) +
                        " levels deep.");
    }
    m_seenRoot = true;
    // The full name, prefix included, is appended; m_openEnds records where it ends, and
    // readEndTag compares against it.
    m_names.append(name);
    m_openEnds.push_back(m_names.size());
    m_localName = withoutPrefix(name);
    // The end event is delivered by the next call through m_pendingEnd, with the name kept in
    // m_endName.
    if (selfClosing) {
        m_endName.assign(name);
        m_pendingEnd = true;
    }
    m_pos += length + 1;
    return Event::startElement;
}

// Meant to be called right after a startElement event: target is the depth just outside that
// element, and events are read and dropped until the depth falls back to it. For a self-closing
// element, the pending end event ends the loop on its first call.
void XmlStreamReader::skipElement() {
    const std::size_t target = depth() - 1;
    while (depth() > target) {
        if (next() == Event::end) {
            fail("an element is not closed");
        }
    }
}

} // namespace tallymed
