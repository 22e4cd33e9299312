/*
 * Reads an .xlsx workbook out of its zip archive. open follows the package relationships to the
 * main part and records the sheet names, their part paths, the date system and where the shared
 * strings and styles live. Styles and shared strings are loaded on first need and kept in Impl for
 * later scans. Sheets are streamed: scanRows walks sheetData row by row and readCell turns each
 * <c> into a typed XlsxCell, with number formats deciding which numbers are dates. XlsxLimits are
 * checked as the parts are read, and every refusal is an XlsxError.
 */
#include "xlsx_workbook.h"

#include "xlsx_error.h"
#include "xlsx_number_format.h"
#include "xml_stream_reader.h"
#include "zip_archive.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

namespace tallymed {

// The binary search depends on cells being ordered by column, which scanSheetData ensures. With
// cells in columns 1, 3 and 7, column 3 finds the second cell and column 4 gives nullptr.
const XlsxCell* XlsxRow::cell(std::uint32_t column) const {
    const auto it = std::lower_bound(cells.begin(), cells.end(), column,
                                     [](const XlsxCell& c, std::uint32_t col) { return c.column < col; });
    return (it != cells.end() && it->column == column) ? &*it : nullptr;
}

namespace {

// ---- XML helpers (element names compared without their namespace prefix) ----

std::string_view localName(const char* name) {
    // Everything after the first colon is kept, so "x:row" becomes "row"; a name without a colon
    // is returned whole.
    std::string_view n(name);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool named(const pugi::xml_node& node, std::string_view name) {
    return node.type() == pugi::node_element && localName(node.name()) == name;
}

// Returns a null node when nothing matches. pugixml lets such a node be passed on, so
// child(child(root, "a"), "b") with no "a" also gives a null node.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (named(c, name)) {
            return c;
        }
    }
    return {};
}

// An attribute by its local name, for producers that prefix attributes ("r:id", "x:r").
const char* attribute(const pugi::xml_node& node, std::string_view name) {
    // Matching on the local name finds "r:id" when asked for "id"; if both a prefixed and a plain
    // form exist, the first in the element wins.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (localName(a.name()) == name) {
            return a.value();
        }
    }
    return nullptr;
}

// The members are destroyed in reverse order, so doc goes before the text it points into.
struct XmlPart {
    std::string text; // the document parses in place: it must outlive `doc`
    pugi::xml_document doc;
};

// How deeply the elements of a parsed part nest, walked without recursion.
std::size_t treeDepth(const pugi::xml_node& root) {
    // A depth-first walk using first_child, next_sibling and parent. Only element nodes raise
    // deepest, so text does not add a level. For <a><b>x</b></a> below the document node, a is at
    // 1, b at 2 and the text at 3 (not counted), giving 2.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    pugi::xml_node node = root;
    while (node) {
        if (pugi::xml_node first = node.first_child()) {
            node = first;
            ++depth;
            if (node.type() == pugi::node_element) {
                deepest = std::max(deepest, depth);
            }
            continue;
        }
        // The walk climbs until a node has a next sibling, and stops at root so it never leaves
        // the subtree it was given.
        while (node && !node.next_sibling() && node != root) {
            node = node.parent();
            --depth;
        }
        if (!node || node == root) {
            break;
        }
        node = node.next_sibling();
    }
    return deepest;
}

void parseXml(XmlPart& part, const std::string& name, std::size_t maxDepth) {
    // A document type declaration is the only way to define entities; no producer of
    // workbooks writes one, so it is refused rather than trusted to be harmless.
    if (part.text.find("<!DOCTYPE") != std::string::npos || part.text.find("<!ENTITY") != std::string::npos) {
        throw XlsxError("Part " + name + " declares a document type.");
    }
    // parse_escapes decodes entities such as &amp;. parse_ws_pcdata_single keeps a
    // white-space-only text when it is an element's only child, the rule elementText follows for
    // streamed parts. parse_eol normalises line ends.
    const unsigned options = pugi::parse_escapes | pugi::parse_ws_pcdata_single | pugi::parse_eol;
    // Parsing happens inside part.text without a copy, which is why XmlPart keeps the text and the
    // document together.
    const pugi::xml_parse_result result =
        part.doc.load_buffer_inplace(part.text.data(), part.text.size(), options, pugi::encoding_utf8);
    if (!result) {
        throw XlsxError("Part " + name + " is not well-formed XML: " + result.description());
    }
    // The tree is built without recursion, but nothing that reads it should meet a depth that no
    // real part has; the streamed parts are held to the same limit.
    if (treeDepth(part.doc) > maxDepth) {
        throw XlsxError("Part " + name + " nests elements more than " + std::to_string(maxDepth) + " levels deep.");
    }
}

// ---- Paths and relationships ----

std::string directoryOf(const std::string& path) {
    // The result keeps the trailing slash so a file name can be appended directly:
    // "xl/workbook.xml" gives "xl/", and a path without a slash gives "".
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A relationship target resolved against the folder of the part that names it.
std::string resolveTarget(const std::string& baseDir, std::string target) {
    // A leading slash means a path from the package root; otherwise the target is relative to
    // baseDir. Segments are then normalised: "..", "." and empty segments. For example, base "xl/"
    // with target "../customXml/item1.xml" gives "customXml/item1.xml", and "/xl/styles.xml" gives
    // "xl/styles.xml".
    std::string path = (!target.empty() && target[0] == '/') ? target.substr(1) : baseDir + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The test start <= size lets a trailing empty segment be examined; the loop ends after the
    // piece that has no slash after it.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece == "..") {
            // ".." drops the previous segment but never climbs above the package root.
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        out += out.empty() ? p : "/" + p;
    }
    return out;
}

struct Relationship {
    std::string type; // the last segment of the type URI ("worksheet", "sharedStrings")
    std::string target;
};

// ---- Dates ----

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // The year is shifted to start in March so that a leap day falls at the end of it. era counts
    // 400-year cycles of 146097 days. Worked through, 1970-01-01 gives era 4, yoe 369, doy 306 and
    // doe 135080, which comes to 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// This is the inverse of daysFromCivil, so 0 gives 1970-01-01. yoe, doy and mp are the year of the
// era, the day of the year and the month, all counted from March; they are mapped back to
// January-based months at the end.
void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// 9999-12-31 in either date system; later serials are not dates.
constexpr double maxSerial = 2958465.0;

// Turns a serial number into a date, date-time or time cell; false when it is no valid date.
bool setSerialDate(XlsxCell& cell, double serial, XlsxDateKind kind, bool date1904) {
    // Allowing one day above maxSerial still admits a time on the last day, such as serial
    // 2958465.75.
    if (!std::isfinite(serial) || serial < 0 || serial > maxSerial + 1) {
        return false;
    }
    // The serial is rounded to the nearest second before it is split. So 0.5 gives 43200 seconds,
    // which is day 0 at 12:00:00, and 0.99999999 rounds into the next day instead of giving a 24th
    // hour.
    const auto seconds = static_cast<std::int64_t>(std::llround(serial * 86400.0));
    const std::int64_t wholeDays = seconds / 86400;
    cell.secondOfDay = static_cast<int>(seconds % 86400);
    // A time keeps only the time of day and drops the whole days, so serial 1.25 read as a time is
    // 06:00:00.
    if (kind == XlsxDateKind::time) {
        cell.kind = XlsxCell::Kind::time;
        return true;
    }
    std::int64_t epochDays;
    if (date1904) {
        epochDays = daysFromCivil(1904, 1, 1) + wholeDays;
    } else if (wholeDays < 60) {
        // Serial 1 is 1900-01-01; the 1900 system counts a 29 February 1900 that never was.
        epochDays = daysFromCivil(1899, 12, 31) + wholeDays;
    } else {
        // From serial 60 on, the epoch moves one day earlier to absorb the phantom day. Serial 61
        // gives 1899-12-30 plus 61, which is 1900-03-01, and serial 60 reads as 1900-02-28.
        epochDays = daysFromCivil(1899, 12, 30) + wholeDays;
    }
    civilFromDays(epochDays, cell.year, cell.month, cell.day);
    cell.kind = kind == XlsxDateKind::dateTime ? XlsxCell::Kind::dateTime : XlsxCell::Kind::date;
    return true;
}

// Exactly count ASCII digits must stand at pos. On failure out may hold a partial value.
bool readDigits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > s.size()) {
        return false;
    }
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Reads "HH:MM" with an optional ":SS": "07:05:09" gives 25509 and "07:05" gives 25500. A colon
// after the minutes must be followed by two digits, and anything after the seconds, such as a
// fraction or a zone, is not read.
bool readClock(std::string_view s, std::size_t pos, int& secondOfDay) {
    int h = 0, m = 0, sec = 0;
    if (!readDigits(s, pos, 2, h) || pos + 5 > s.size() || s[pos + 2] != ':' || !readDigits(s, pos + 3, 2, m)) {
        return false;
    }
    if (pos + 5 < s.size() && s[pos + 5] == ':' && !readDigits(s, pos + 6, 2, sec)) {
        return false;
    }
    if (h > 23 || m > 59 || sec > 59) {
        return false;
    }
    secondOfDay = h * 3600 + m * 60 + sec;
    return true;
}

// A cell of type "d": an ISO 8601 date, date-time or time as text.
bool setIsoDate(XlsxCell& cell, std::string_view s) {
    // The date part needs months 1 to 12 and days 1 to 31, but the day is not checked against the
    // month's length. If the value is not a date, a bare clock is tried.
    int y = 0, mo = 0, d = 0;
    if (readDigits(s, 0, 4, y) && s.size() >= 10 && s[4] == '-' && readDigits(s, 5, 2, mo) && s[7] == '-' &&
        readDigits(s, 8, 2, d)) {
        if (mo < 1 || mo > 12 || d < 1 || d > 31) {
            return false;
        }
        cell.year = y;
        cell.month = mo;
        cell.day = d;
        cell.kind = XlsxCell::Kind::date;
        // Once the date has been read, a malformed time after "T" or a space rejects the whole
        // value, and readCell then keeps it as text.
        if (s.size() > 10 && (s[10] == 'T' || s[10] == ' ')) {
            if (!readClock(s, 11, cell.secondOfDay)) {
                return false;
            }
            cell.kind = XlsxCell::Kind::dateTime;
        }
        return true;
    }
    if (readClock(s, 0, cell.secondOfDay)) {
        cell.kind = XlsxCell::Kind::time;
        return true;
    }
    return false;
}

// ---- Values ----

std::string_view trimAscii(std::string_view s) {
    // Only XML white space is trimmed; no-break spaces stay.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// The whole string must be an int64. "12.0", "1e3" and values too large for int64 fail here and
// are read by parseDouble instead.
std::optional<std::int64_t> parseInteger(std::string_view s) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> parseDouble(std::string_view s) {
    // from_chars does not accept a leading "+", so it is dropped first.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // "inf" and "nan" parse, but isfinite refuses them, as it refuses values out of range.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// The trimmed text must be a whole number from 1 to max. Zero, a sign, trailing text or a value
// past uint32 throws "Invalid <what>.".
std::uint32_t parseUnsigned(std::string_view text, std::uint32_t max, const char* what) {
    std::string_view s = trimAscii(text);
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v == 0 || v > max) {
        throw XlsxError(std::string("Invalid ") + what + ".");
    }
    return v;
}

// "BC12" -> column 55 and row 12 (the row part may be absent in a broken file: 0).
void parseReference(std::string_view ref, std::uint32_t maxColumns, std::uint32_t& column, std::uint32_t& row) {
    // Letters count in base 26 with A as 1, so "BC" is 2 * 26 + 3 = 55. The limit is checked after
    // each letter, so a long run of letters throws before the column can overflow.
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        col = col * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        if (col > maxColumns) {
            throw XlsxError("Cell reference beyond the last column.");
        }
        ++i;
    }
    // A reference must start with a letter, so "12" on its own throws.
    if (col == 0) {
        throw XlsxError("Invalid cell reference.");
    }
    std::uint64_t r = 0;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9') {
            throw XlsxError("Invalid cell reference.");
        }
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        // The row is bounded here only to 32 bits; a row of 0 is returned when no digits follow.
        if (r > 0xFFFFFFFFull) {
            throw XlsxError("Invalid cell reference.");
        }
    }
    column = static_cast<std::uint32_t>(col);
    row = static_cast<std::uint32_t>(r);
}

// An empty string counts as all space.
bool isXmlSpace(std::string_view s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return false;
        }
    }
    return true;
}

// What a cell's "t" attribute says its value is; an unknown type reads as a number, as "n" does.
enum class CellType { number, shared, formulaText, boolean, error, isoDate, inlineText };

// No "t" attribute, or any value not listed, means a number.
CellType cellTypeOf(std::optional<std::string_view> t) {
    if (!t) {
        return CellType::number;
    }
    if (*t == "s") {
        return CellType::shared;
    }
    if (*t == "str") {
        return CellType::formulaText;
    }
    if (*t == "b") {
        return CellType::boolean;
    }
    if (*t == "e") {
        return CellType::error;
    }
    if (*t == "d") {
        return CellType::isoDate;
    }
    if (*t == "inlineStr") {
        return CellType::inlineText;
    }
    return CellType::number;
}

// Reads the document element's start; the reader itself refuses a part without one.
void openDocument(XmlStreamReader& xml) {
    while (xml.next() != XmlStreamReader::Event::startElement) {
    }
}

// Reads on to the end of the part, so a part is only accepted once all of it is well-formed.
void finishDocument(XmlStreamReader& xml) {
    // Any element still open is skipped whole, so the reader still checks the rest of the part for
    // well-formed XML.
    for (XmlStreamReader::Event e = xml.next(); e != XmlStreamReader::Event::end; e = xml.next()) {
        if (e == XmlStreamReader::Event::startElement) {
            xml.skipElement();
        }
    }
}

// The text of the element just started, as a document tree gives it: its first run of characters
// or CDATA section, where a run of only white space counts when it is all the element holds.
// Reads to the element's end.
void elementText(XmlStreamReader& xml, std::string& out) {
    // depth is taken at the element's start, and an end event that brings the depth below it
    // closes the element. children counts every event inside, so a white-space run is kept only
    // when it is the sole event. For example, <t> </t> gives " ", <t> <b/></t> gives "", and <t>
    // x</t> gives " x".
    out.clear();
    const std::size_t depth = xml.depth();
    bool found = false;
    int children = 0;
    for (;;) {
        const XmlStreamReader::Event e = xml.next();
        if (e == XmlStreamReader::Event::endElement && xml.depth() < depth) {
            break;
        }
        ++children;
        if (e == XmlStreamReader::Event::startElement) {
            xml.skipElement();
        } else if (e == XmlStreamReader::Event::text && !found) {
            if (xml.textIsCData() || !isXmlSpace(xml.text())) {
                out.assign(xml.text());
                found = true;
            } else if (children == 1) {
                out.assign(xml.text());
            }
        }
    }
    // A lone white-space run copied on the first event is dropped once any other event has
    // followed it.
    if (!found && children != 1) {
        out.clear();
    }
}

// The text of a string item (<si>, <is>) just started, appended to `out`: a plain <t>, or the
// rich-text runs' <t> joined. Phonetic hints (<rPh>) are not part of the text. Runs are walked
// as the reader's events come, never by recursion: a run nested in a run (which no producer
// writes) is read the same way, and the reader's depth limit bounds how far that can go.
void appendStringItem(XmlStreamReader& xml, std::string& out, std::string& scratch) {
    // The start of an "r" is passed over, not skipped, so its <t> is met among the next events.
    // Any element other than "t", such as rPh or rPr, is skipped whole. For example,
    // <si><r><t>Para</t></r><r><t>cetamol</t></r></si> appends "Paracetamol".
    const std::size_t depth = xml.depth();
    for (;;) {
        const XmlStreamReader::Event e = xml.next();
        if (e == XmlStreamReader::Event::endElement && xml.depth() < depth) {
            return;
        }
        if (e != XmlStreamReader::Event::startElement || xml.localName() == "r") {
            continue;
        }
        if (xml.localName() == "t") {
            elementText(xml, scratch);
            out += scratch;
        } else {
            xml.skipElement();
        }
    }
}

} // namespace

// Holds what the workbook keeps across calls: the archive, the sheet table built by open, and the
// styles and shared strings, which are loaded on first need and reused by later scans. The scratch
// strings are reused for every cell.
struct XlsxWorkbook::Impl {
    XlsxLimits limits;
    std::unique_ptr<ZipArchive> zip;
    std::vector<std::string> sheetNames;
    std::vector<std::optional<std::string>> sheetPaths; // none: not a worksheet (chart sheet)
    bool date1904 = false;
    std::optional<std::string> sharedStringsPath;
    std::optional<std::string> stylesPath;

    // stringsLoaded and stylesLoaded gate the loads in readCell and scanRows, so each part is read
    // at most once per workbook.
    bool stringsLoaded = false;
    // The shared strings one after another, and where each ends: one block instead of a
    // string per entry.
    std::string sharedText;
    // sharedEnds[i] is where string i ends in sharedText; the string starts at sharedEnds[i - 1],
    // or at 0 for the first. The entries "ab", "" and "c" give the text "abc" with ends 2, 2 and
    // 3.
    std::vector<std::size_t> sharedEnds;
    bool stylesLoaded = false;
    // Indexed by the position of an xf in cellXfs.
    std::vector<XlsxDateKind> styleDateKinds; // per cell format (the cell's "s" attribute)
    std::string scratch;                      // reused while reading texts
    std::string valueText;
    std::string formulaText;

    // Reads the whole part and parses it into a tree. This is used for the relationship, workbook
    // and styles parts; sheets and shared strings are streamed instead.
    void loadXml(const std::string& path, XmlPart& part) {
        auto text = zip->read(path);
        if (!text) {
            throw XlsxError("Missing part " + path + ".");
        }
        part.text = std::move(*text);
        parseXml(part, path, limits.maxXmlDepth);
    }

    // The reader gets the part as it unpacks, under the same depth limit as the parsed parts.
    XmlStreamReader streamXml(const std::string& path) {
        auto chunks = zip->stream(path);
        if (!chunks) {
            throw XlsxError("Missing part " + path + ".");
        }
        return XmlStreamReader(std::move(*chunks), path, limits.maxXmlDepth);
    }

    std::map<std::string, Relationship> relationships(const std::string& partPath) {
        const std::string relsPath =
            directoryOf(partPath) + "_rels/" + partPath.substr(directoryOf(partPath).size()) + ".rels";
        std::map<std::string, Relationship> out;
        if (!zip->contains(relsPath)) {
            return out;
        }
        XmlPart part;
        loadXml(relsPath, part);
        const pugi::xml_node root = part.doc.document_element();
        for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling()) {
            if (!named(r, "Relationship")) {
                continue;
            }
            const char* id = attribute(r, "Id");
            const char* type = attribute(r, "Type");
            const char* target = attribute(r, "Target");
            const char* mode = attribute(r, "TargetMode");
            // Entries without an Id, Type or Target, and targets outside the package, are left
            // out.
            if (!id || !type || !target || (mode && std::string_view(mode) == "External")) {
                continue;
            }
            std::string_view t(type);
            const auto slash = t.rfind('/');
            // Only the last segment of the type URI is kept, so "worksheet" matches whatever
            // namespace prefix the URI has. An Id given twice keeps its last entry.
            out[id] = Relationship{std::string(slash == std::string_view::npos ? t : t.substr(slash + 1)),
                                   resolveTarget(directoryOf(partPath), target)};
        }
        return out;
    }

    // Streamed: a forged table with millions of entries is refused at the first entry past the
    // limit, before it costs more memory than its own text.
    void loadSharedStrings() {
        // The flag is set first, so a workbook without shared strings ends up with an empty table,
        // and any "s" cell then fails the index check.
        stringsLoaded = true;
        if (!sharedStringsPath || !zip->contains(*sharedStringsPath)) {
            return;
        }
        XmlStreamReader xml = streamXml(*sharedStringsPath);
        openDocument(xml);
        for (;;) {
            const XmlStreamReader::Event e = xml.next();
            // An end event that brings the depth to 0 closes the root, so the table is complete.
            if (e == XmlStreamReader::Event::endElement && xml.depth() == 0) {
                break;
            }
            if (e != XmlStreamReader::Event::startElement) {
                continue;
            }
            // Only <si> entries count; anything else at this level, such as extensions, is skipped
            // whole.
            if (xml.localName() != "si") {
                xml.skipElement();
                continue;
            }
            if (sharedEnds.size() >= limits.maxSharedStrings) {
                throw XlsxError("The shared strings table is too large.");
            }
            appendStringItem(xml, sharedText, scratch);
            // An end is recorded even for an empty entry, so indexes stay in step with the file's
            // order.
            sharedEnds.push_back(sharedText.size());
        }
        finishDocument(xml);
    }

    void loadStyles() {
        stylesLoaded = true;
        if (!stylesPath || !zip->contains(*stylesPath)) {
            return;
        }
        XmlPart part;
        loadXml(*stylesPath, part);
        const pugi::xml_node root = part.doc.document_element();
        std::map<int, XlsxDateKind> customFormats;
        // child returns a null node when numFmts is missing, so the loop does not run. A later
        // numFmt with the same id replaces an earlier one, and an id that is not a number reads as
        // 0 through atoi.
        for (pugi::xml_node f = child(child(root, "numFmts"), "numFmt"); f; f = f.next_sibling()) {
            const char* id = attribute(f, "numFmtId");
            const char* code = attribute(f, "formatCode");
            if (named(f, "numFmt") && id && code) {
                customFormats[std::atoi(id)] = dateKindOfFormatCode(code);
            }
        }
        // The n-th xf is the style a cell's s="n" names. A custom code overrides the built-in
        // meaning, so id 14 redefined as "0.00" is no longer a date.
        for (pugi::xml_node xf = child(child(root, "cellXfs"), "xf"); xf; xf = xf.next_sibling()) {
            if (!named(xf, "xf")) {
                continue;
            }
            const char* idText = attribute(xf, "numFmtId");
            // No numFmtId means id 0, which dateKindOfBuiltinFormat treats as no date.
            const int id = idText ? std::atoi(idText) : 0;
            const auto custom = customFormats.find(id);
            styleDateKinds.push_back(custom != customFormats.end() ? custom->second : dateKindOfBuiltinFormat(id));
            if (styleDateKinds.size() > 1'000'000) {
                throw XlsxError("Too many cell formats.");
            }
        }
    }

    // A missing, non-numeric or out-of-range style index means no date, so the cell's number stays
    // a number.
    XlsxDateKind dateKindOfStyle(std::optional<std::string_view> s) const {
        if (!s) {
            return XlsxDateKind::none;
        }
        std::size_t index = 0;
        const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), index);
        if (ec != std::errc() || index >= styleDateKinds.size()) {
            return XlsxDateKind::none;
        }
        return styleDateKinds[index];
    }

    // The cell just started (a <c>), read to its end: value, cached result or inline text, and
    // the formula. A value given twice counts by its last appearance.
    void readCell(XmlStreamReader& xml, XlsxCell& cell, std::uint32_t lastColumn) {
        // The attributes' views end with the next event: each is used up here.
        const CellType type = cellTypeOf(xml.attribute("t"));
        const XlsxDateKind dateKind = dateKindOfStyle(xml.attribute("s"));
        // With "r", the column comes from the reference and its row part is ignored. Without it,
        // the cell follows the previous one: after column 3 comes 4, and a row's first cell is
        // column 1.
        if (const auto ref = xml.attribute("r")) {
            std::uint32_t refRow = 0;
            parseReference(*ref, limits.maxColumns, cell.column, refRow);
        } else {
            cell.column = lastColumn + 1;
            if (cell.column > limits.maxColumns) {
                throw XlsxError("Cell beyond the last column.");
            }
        }
        bool hasValue = false;
        const std::size_t depth = xml.depth();
        for (;;) {
            const XmlStreamReader::Event e = xml.next();
            if (e == XmlStreamReader::Event::endElement && xml.depth() < depth) {
                break;
            }
            if (e != XmlStreamReader::Event::startElement) {
                continue;
            }
            const std::string_view name = xml.localName();
            if (name == "v") {
                elementText(xml, valueText);
                hasValue = true;
            } else if (name == "f") {
                elementText(xml, formulaText);
                // Any <f>, even an empty one, marks the cell as a formula; <f/> sets the formula
                // to "".
                cell.formula = formulaText;
            } else if (name == "is" && type == CellType::inlineText) {
                cell.kind = XlsxCell::Kind::text;
                appendStringItem(xml, cell.text, scratch);
            } else {
                xml.skipElement();
            }
        }
        // An inline string is already complete. A cell without <v> stays empty, keeping its
        // formula if it had one.
        if (type == CellType::inlineText || !hasValue) {
            return;
        }
        // valueText is not written again for this cell, so the view stays valid through the
        // switch.
        const std::string_view raw = valueText;
        switch (type) {
        case CellType::shared: {
            if (!stringsLoaded) {
                // The table is loaded on the first shared-string cell, so a sheet of numbers never
                // reads it.
                loadSharedStrings();
            }
            const std::string_view s = trimAscii(raw);
            std::size_t index = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), index);
            // An index that is not a whole number below the table size refuses the whole workbook,
            // not only the cell.
            if (ec != std::errc() || end != s.data() + s.size() || index >= sharedEnds.size()) {
                throw XlsxError("A cell refers to a shared string that does not exist.");
            }
            // With ends 2, 2 and 3, index 2 spans 2 to 3 and gives "c", while index 1 spans 2 to 2
            // and gives "".
            const std::size_t start = index == 0 ? 0 : sharedEnds[index - 1];
            cell.kind = XlsxCell::Kind::text;
            cell.text.assign(sharedText, start, sharedEnds[index] - start);
            return;
        }
        case CellType::formulaText:
            cell.kind = XlsxCell::Kind::text;
            // The cached text of a formula is kept exactly as stored, without trimming.
            cell.text = raw;
            return;
        case CellType::boolean: {
            const std::string_view s = trimAscii(raw);
            cell.kind = XlsxCell::Kind::boolean;
            // Only "1", "true" and "TRUE" read as true; anything else, blank included, is false.
            cell.boolean = s == "1" || s == "true" || s == "TRUE";
            return;
        }
        case CellType::error:
            cell.kind = XlsxCell::Kind::error;
            cell.text = trimAscii(raw);
            return;
        case CellType::isoDate: {
            const std::string_view s = trimAscii(raw);
            // An ISO value that reads as neither a date nor a time is kept as text instead of
            // refusing the workbook.
            if (!setIsoDate(cell, s)) {
                cell.kind = XlsxCell::Kind::text;
                cell.text = s;
            }
            return;
        }
        case CellType::number:
        case CellType::inlineText:
            break;
        }
        const std::string_view s = trimAscii(raw);
        // A blank number leaves the cell empty, so scanSheetData drops it unless it has a formula.
        if (s.empty()) {
            return;
        }
        // The integer form is tried first, so whole values keep their full precision while a date
        // format still sees their double. "12.5" fails as an integer and is read as a double.
        const auto asInteger = parseInteger(s);
        const auto asDouble = asInteger ? std::optional<double>(static_cast<double>(*asInteger)) : parseDouble(s);
        if (!asDouble) {
            // A value that is neither an int64 nor a finite double refuses the whole workbook.
            throw XlsxError("A numeric cell holds no number.");
        }
        // A date-formatted number becomes a date only when its serial is valid; -1 in a date
        // format stays the integer -1.
        if (dateKind != XlsxDateKind::none && setSerialDate(cell, *asDouble, dateKind, date1904)) {
            return;
        }
        if (asInteger) {
            cell.kind = XlsxCell::Kind::integer;
            cell.integer = *asInteger;
        } else {
            cell.kind = XlsxCell::Kind::number;
            cell.number = *asDouble;
        }
    }

    // Reads the sheet as it unpacks and hands each row that holds a cell to `visit`, with
    // whether every row so far came in order. `visit` returns false to stop the reading.
    // Returns false when stopped.
    bool scanRows(std::size_t index, const std::function<bool(XlsxRow&, bool inOrder)>& visit,
                  const std::function<void(std::uint32_t)>& declaredLastRow = {}) {
        if (index >= sheetNames.size()) {
            throw XlsxError("No such sheet.");
        }
        // A chart sheet has no rows, so the scan succeeds without visiting anything.
        if (!sheetPaths[index]) {
            return true;
        }
        // Styles must be loaded before the first cell, since they decide which numbers are dates.
        if (!stylesLoaded) {
            loadStyles();
        }
        XmlStreamReader xml = streamXml(*sheetPaths[index]);
        openDocument(xml);
        bool seenSheetData = false;
        for (;;) {
            const XmlStreamReader::Event e = xml.next();
            if (e == XmlStreamReader::Event::endElement && xml.depth() == 0) {
                break;
            }
            if (e != XmlStreamReader::Event::startElement) {
                continue;
            }
            // The dimension is read only before sheetData and only when the caller asked for the
            // hint.
            if (!seenSheetData && declaredLastRow && xml.localName() == "dimension") {
                if (const auto ref = xml.attribute("ref")) {
                    // "A1:K10001": the row of the range's last cell, when it reads as one.
                    const auto colon = ref->rfind(':');
                    // A single-cell range such as "B7" has no colon and is its own last cell. A
                    // reference without digits gives row 0, which is not passed on.
                    const std::string_view last = colon == std::string_view::npos ? *ref : ref->substr(colon + 1);
                    std::uint32_t column = 0;
                    std::uint32_t row = 0;
                    try {
                        parseReference(last, limits.maxColumns, column, row);
                        if (row > 0 && row <= limits.maxRows) {
                            declaredLastRow(row);
                        }
                    } catch (const XlsxError&) {
                        // Only a hint: a broken range is no reason to refuse the sheet.
                    }
                }
            }
            // Only the first sheetData is read; any other element, or a second sheetData, is
            // skipped whole.
            if (seenSheetData || xml.localName() != "sheetData") {
                xml.skipElement();
                continue;
            }
            seenSheetData = true;
            // A stop from visit ends the scan at once, without reading the rest of the part.
            if (!scanSheetData(xml, visit)) {
                return false;
            }
        }
        // The part is read to its end only on a full scan.
        finishDocument(xml);
        return true;
    }

    bool scanSheetData(XmlStreamReader& xml, const std::function<bool(XlsxRow&, bool inOrder)>& visit) {
        // A single XlsxRow is reused for every row, so a visitor that keeps a row must take it, as
        // readSheet does. cellCount runs over the whole sheet for the maxCells limit.
        const std::size_t depth = xml.depth();
        std::size_t cellCount = 0;
        std::uint32_t lastRow = 0;
        bool ordered = true;
        XlsxRow row;
        for (;;) {
            const XmlStreamReader::Event e = xml.next();
            if (e == XmlStreamReader::Event::endElement && xml.depth() < depth) {
                return true;
            }
            if (e != XmlStreamReader::Event::startElement) {
                continue;
            }
            if (xml.localName() != "row") {
                xml.skipElement();
                continue;
            }
            const auto rowAttr = xml.attribute("r");
            // Without "r", a row follows the previous one. A given number must be from 1 to
            // maxRows.
            row.number = rowAttr ? parseUnsigned(*rowAttr, limits.maxRows, "row number") : lastRow + 1;
            // This is reached only when an unnumbered row follows row maxRows.
            if (row.number > limits.maxRows) {
                throw XlsxError("Row beyond the last row.");
            }
            // Once false, ordered stays false for the rest of the sheet: after 1, 5, 3 or 1, 2, 2,
            // every later row counts as out of order.
            ordered = ordered && row.number > lastRow;
            lastRow = row.number;
            row.cells.clear();
            std::uint32_t lastColumn = 0;
            bool cellsOrdered = true;
            const std::size_t rowDepth = xml.depth();
            for (;;) {
                const XmlStreamReader::Event c = xml.next();
                if (c == XmlStreamReader::Event::endElement && xml.depth() < rowDepth) {
                    break;
                }
                if (c != XmlStreamReader::Event::startElement) {
                    continue;
                }
                if (xml.localName() != "c") {
                    xml.skipElement();
                    continue;
                }
                // Every <c> is counted, including those dropped afterwards as empty.
                if (++cellCount > limits.maxCells) {
                    throw XlsxError("The sheet holds too many cells.");
                }
                XlsxCell cell;
                readCell(xml, cell, lastColumn);
                cellsOrdered = cellsOrdered && cell.column > lastColumn;
                lastColumn = cell.column;
                // A cell with neither a value nor a formula is not kept, so a row of only styled
                // cells ends up empty.
                if (cell.kind != XlsxCell::Kind::empty || cell.formula) {
                    row.cells.push_back(std::move(cell));
                }
            }
            // The row is sorted only when needed. stable_sort keeps file order within a column, so
            // unique keeps the first: columns 3, 1, 3 become 1, 3, the first 3.
            if (!cellsOrdered) {
                std::stable_sort(row.cells.begin(), row.cells.end(),
                                 [](const XlsxCell& a, const XlsxCell& b) { return a.column < b.column; });
                // A column given twice keeps its first cell.
                row.cells.erase(std::unique(row.cells.begin(), row.cells.end(),
                                            [](const XlsxCell& a, const XlsxCell& b) { return a.column == b.column; }),
                                row.cells.end());
            }
            // After the first disorder every row is handed over, empty ones included, flagged as
            // out of order, so the visitor can decide whether to stop. In order, empty rows are
            // not handed over.
            if (!ordered && !visit(row, false)) {
                return false;
            }
            if (ordered && !row.cells.empty() && !visit(row, true)) {
                return false;
            }
        }
    }

    // Collects every non-empty row. If any row came out of order, the rows are sorted by number
    // and the first appearance of each is kept, so rows 1, 3, 2, 3 become 1, 2, 3 with the first
    // 3.
    XlsxSheet readSheet(std::size_t index) {
        if (index >= sheetNames.size()) {
            throw XlsxError("No such sheet.");
        }
        XlsxSheet sheet{sheetNames[index], {}};
        bool ordered = true;
        // Each row is moved out of the reused buffer, which scanSheetData clears before filling
        // the next row.
        scanRows(index, [&](XlsxRow& row, bool inOrder) {
            ordered = ordered && inOrder;
            if (!row.cells.empty()) {
                sheet.rows.push_back(std::move(row));
            }
            return true;
        });
        if (!ordered) {
            std::stable_sort(sheet.rows.begin(), sheet.rows.end(),
                             [](const XlsxRow& a, const XlsxRow& b) { return a.number < b.number; });
            // A row given twice keeps its first appearance.
            sheet.rows.erase(std::unique(sheet.rows.begin(), sheet.rows.end(),
                                         [](const XlsxRow& a, const XlsxRow& b) { return a.number == b.number; }),
                             sheet.rows.end());
        }
        return sheet;
    }
};

// The special members are defined here, where Impl is complete, because unique_ptr needs the
// complete type to destroy it.
XlsxWorkbook::XlsxWorkbook(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
XlsxWorkbook::~XlsxWorkbook() = default;
XlsxWorkbook::XlsxWorkbook(XlsxWorkbook&&) noexcept = default;
XlsxWorkbook& XlsxWorkbook::operator=(XlsxWorkbook&&) noexcept = default;

// The ZipArchive is built first, so its limits apply to every later read. The main part is the
// package relationship of type officeDocument, or "xl/workbook.xml" when the package names none.
XlsxWorkbook XlsxWorkbook::open(std::string bytes, const XlsxLimits& limits) {
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    impl->zip = std::make_unique<ZipArchive>(std::move(bytes), limits);

    std::string workbookPath = "xl/workbook.xml";
    for (const auto& [id, rel] : impl->relationships("")) {
        if (rel.type == "officeDocument") {
            workbookPath = rel.target;
            break;
        }
    }
    XmlPart workbook;
    impl->loadXml(workbookPath, workbook);
    const pugi::xml_node root = workbook.doc.document_element();
    if (!named(root, "workbook")) {
        throw XlsxError("The main part is not a workbook.");
    }
    // date1904 is on only for "1" or "true"; without workbookPr the 1900 system is kept.
    if (const pugi::xml_node pr = child(root, "workbookPr")) {
        const char* d = attribute(pr, "date1904");
        impl->date1904 = d && (std::string_view(d) == "1" || std::string_view(d) == "true");
    }
    const auto rels = impl->relationships(workbookPath);
    // When several relationships share a type, the last in Id order wins, because the map is
    // walked in key order.
    for (const auto& [id, rel] : rels) {
        if (rel.type == "sharedStrings") {
            impl->sharedStringsPath = rel.target;
        } else if (rel.type == "styles") {
            impl->stylesPath = rel.target;
        }
    }
    const std::string dir = directoryOf(workbookPath);
    // The usual file names next to the workbook part are used when no relationship names these
    // parts.
    if (!impl->sharedStringsPath && impl->zip->contains(dir + "sharedStrings.xml")) {
        impl->sharedStringsPath = dir + "sharedStrings.xml";
    }
    if (!impl->stylesPath && impl->zip->contains(dir + "styles.xml")) {
        impl->stylesPath = dir + "styles.xml";
    }
    for (pugi::xml_node s = child(child(root, "sheets"), "sheet"); s; s = s.next_sibling()) {
        if (!named(s, "sheet")) {
            continue;
        }
        if (impl->sheetNames.size() >= limits.maxSheets) {
            throw XlsxError("The workbook has too many sheets.");
        }
        const char* name = attribute(s, "name");
        // The sheet's "r:id" is found by its local name "id" and must name one of the workbook's
        // relationships; a sheet without one refuses the whole workbook.
        const char* rid = attribute(s, "id");
        const auto rel = rid ? rels.find(rid) : rels.end();
        if (rel == rels.end()) {
            throw XlsxError("A sheet has no part.");
        }
        impl->sheetNames.emplace_back(name ? name : "");
        // A sheet whose part is not a worksheet, such as a chart sheet, keeps its name and
        // position but gets no path, so indexes still match sheetNames.
        impl->sheetPaths.push_back(rel->second.type == "worksheet" ? std::optional(rel->second.target) : std::nullopt);
    }
    return XlsxWorkbook(std::move(impl));
}

const std::vector<std::string>& XlsxWorkbook::sheetNames() const {
    return m_impl->sheetNames;
}
bool XlsxWorkbook::uses1904DateSystem() const {
    return m_impl->date1904;
}
XlsxSheet XlsxWorkbook::readSheet(std::size_t index) {
    return m_impl->readSheet(index);
}
// Visits every non-empty row in file order, whether or not the rows are in order, and never stops
// early.
void XlsxWorkbook::forEachRow(std::size_t index, const std::function<void(const XlsxRow&)>& visit) {
    m_impl->scanRows(index, [&visit](XlsxRow& row, bool) {
        if (!row.cells.empty()) {
            visit(row);
        }
        return true;
    });
}
// Rows are visited only while they arrive in order. The first row out of order stops the scan and
// makes the call return false, after the earlier rows have already been visited.
bool XlsxWorkbook::forEachRowInOrder(std::size_t index, const std::function<void(const XlsxRow&)>& visit,
                                     const std::function<void(std::uint32_t)>& declaredLastRow) {
    return m_impl->scanRows(
        index,
        [&visit](XlsxRow& row, bool inOrder) {
            if (inOrder) {
                visit(row);
            }
            return inOrder;
        },
        declaredLastRow);
}

} // namespace tallymed
