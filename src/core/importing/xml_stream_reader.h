#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallymed {

// A forward-only XML reader over bytes that arrive in pieces (a zip entry as it unpacks), for
// the workbook parts that can be large: no tree is built and only the markup being read is held,
// so a sheet of any length costs a few buffers. It checks what a well-formed document needs
// (every tag closed by its own name, attributes quoted, one document element) and decodes the
// five predefined entities and character references; anything else after "&" stays as written.
// A document type declaration is refused, so no entity can ever be defined, let alone expanded.
// Comments and processing instructions are skipped. Every failure is an XlsxError naming the part.
class XmlStreamReader {
public:
    // Fills `buffer` with up to `size` bytes and returns how many; 0 at the end of the input.
    using Source = std::function<std::size_t(char* buffer, std::size_t size)>;

    enum class Event { startElement, endElement, text, end };

    struct Attribute {
        std::string_view localName; // without a namespace prefix
        std::string_view value;     // decoded
    };

    // Elements nested deeper than this are refused: no workbook part needs more than a handful of
    // levels, and a part of a few kilobytes can nest a hundred thousand.
    static constexpr std::size_t defaultMaxDepth = 64;

    XmlStreamReader(Source source, std::string partName, std::size_t maxDepth = defaultMaxDepth);

    // The next event. Views handed out below stay valid until the following call.
    Event next();

    // The element's name without its prefix, for startElement and endElement.
    std::string_view localName() const { return m_localName; }
    const std::vector<Attribute>& attributes() const { return m_attributes; }
    // The first attribute of that local name ("r:id" answers to "id").
    std::optional<std::string_view> attribute(std::string_view localName) const;
    // For text: the decoded characters of one run between two pieces of markup, or of one CDATA section.
    std::string_view text() const { return m_text; }
    bool textIsCData() const { return m_textIsCData; }
    // Elements open, counting the one just started (the document element is at depth 1).
    std::size_t depth() const { return m_openEnds.size(); }

    // Reads on to the end of the element just started, whatever it holds.
    void skipElement();

private:
    [[noreturn]] void fail(const std::string& what) const;
    bool fill();
    // Index (from m_pos) of `pattern`, reading more input as needed; npos at the end of the input.
    std::size_t find(std::string_view pattern);
    // Index (from m_pos) of the '>' that closes a start tag, past quoted attribute values.
    std::size_t findTagEnd();
    Event readStartTag(std::size_t length);
    Event readEndTag(std::size_t length);
    std::string_view decode(std::string_view raw, std::string& storage);

    Source m_source;
    std::string m_part;
    std::string m_buffer;
    std::size_t m_pos = 0;
    bool m_eof = false;
    bool m_seenRoot = false;
    bool m_pendingEnd = false; // a self-closing tag still owes its end event
    std::size_t m_maxDepth;

    std::string m_names;                 // the open elements' names, one after another
    std::vector<std::size_t> m_openEnds; // where each open name ends in m_names
    std::string_view m_localName;
    std::string m_endName; // the name of an element closed by a self-closing tag
    std::vector<Attribute> m_attributes;
    std::vector<std::string> m_attributeStorage;
    std::string_view m_text;
    std::string m_textStorage;
    bool m_textIsCData = false;
};

} // namespace tallymed
