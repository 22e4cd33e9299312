// The streaming XML reader: the same events however the input is cut into pieces, and a clear
// refusal of what is not well-formed.
#include "core/importing/xlsx_error.h"
#include "core/importing/xml_stream_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace tallymed {
namespace {

using Event = XmlStreamReader::Event;

// A source that hands out `text` at most `piece` bytes at a time.
XmlStreamReader::Source pieces(std::string text, std::size_t piece) {
    auto at = std::make_shared<std::size_t>(0);
    return [text = std::move(text), piece, at](char* buffer, std::size_t size) {
        const std::size_t n = std::min({piece, size, text.size() - *at});
        std::memcpy(buffer, text.data() + *at, n);
        *at += n;
        return n;
    };
}

// Every event as one line: "<name a=v>", "</name>", "'text'" or "[cdata]".
std::string events(const std::string& xml, std::size_t piece) {
    XmlStreamReader reader(pieces(xml, piece), "test.xml");
    std::string out;
    for (Event e = reader.next(); e != Event::end; e = reader.next()) {
        if (e == Event::startElement) {
            out += "<" + std::string(reader.localName());
            for (const auto& a : reader.attributes()) {
                out += " " + std::string(a.localName) + "=" + std::string(a.value);
            }
            out += ">@" + std::to_string(reader.depth()) + "\n";
        } else if (e == Event::endElement) {
            out += "</" + std::string(reader.localName()) + ">\n";
        } else if (reader.textIsCData()) {
            out += "[" + std::string(reader.text()) + "]\n";
        } else {
            out += "'" + std::string(reader.text()) + "'\n";
        }
    }
    return out;
}

TEST(XmlStreamReader, GivesTheSameEventsWhereverTheInputIsCut) {
    // Every construct the reader knows, with markup characters inside values and text, so that a
    // cut through any of them is tried by reading one byte at a time.
    const std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- a > comment -->"
                            "<x:sheet xmlns:x=\"urn:x\" x:a='1 > 0' b=\"&lt;&amp;&quot;&#233;&#x20AC;&bogus;\">"
                            "<row r=\"1\"><c/><v>A &amp; B\r\nline</v><![CDATA[<not a tag>]]>"
                            "<?pi ignored?><t xml:space=\"preserve\"> </t></row>\n</x:sheet>\n";
    const std::string expected = "<sheet x=urn:x a=1 > 0 b=<&\"\xC3\xA9\xE2\x82\xAC&bogus;>@1\n"
                                 "<row r=1>@2\n"
                                 "<c>@3\n</c>\n"
                                 "<v>@3\n'A & B\nline'\n</v>\n"
                                 "[<not a tag>]\n"
                                 "<t space=preserve>@3\n' '\n</t>\n"
                                 "</row>\n'\n'\n</sheet>\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, xml.size()}) {
        EXPECT_EQ(events(xml, piece), expected) << "pieces of " << piece;
    }
    // A text longer than the reader's own buffer arrives whole.
    const std::string longText(200'000, 'x');
    EXPECT_EQ(events("<a>" + longText + "</a>", 4096), "<a>@1\n'" + longText + "'\n</a>\n");
}

TEST(XmlStreamReader, SkipsWholeElementsAndRefusesWhatIsNotWellFormed) {
    XmlStreamReader reader(pieces("<a><b><c>x</c><d/></b><e/></a>", 3), "test.xml");
    ASSERT_EQ(reader.next(), Event::startElement);
    ASSERT_EQ(reader.next(), Event::startElement);
    reader.skipElement(); // all of <b>
    ASSERT_EQ(reader.next(), Event::startElement);
    EXPECT_EQ(reader.localName(), "e");

    const struct {
        const char* what;
        const char* xml;
    } cases[] = {
        {"empty part", ""},
        {"only a declaration", "<?xml version=\"1.0\"?>"},
        {"end tag of another element", "<a><b></a></b>"},
        {"element left open", "<a><b></b>"},
        {"end tag closing nothing", "<a/></a>"},
        {"tag cut off", "<a><b"},
        {"unquoted attribute", "<a b=1/>"},
        {"attribute without a value", "<a b/>"},
        {"attribute value left open", "<a b=\"1/>"},
        {"text outside the document element", "<a/>stray"},
        {"comment left open", "<a><!-- x</a>"},
        {"CDATA left open", "<a><![CDATA[x</a>"},
        {"document type", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"},
        {"nameless tag", "<a>< b/></a>"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(events(c.xml, 5), XlsxError) << c.what;
    }
}

} // namespace
} // namespace tallymed
