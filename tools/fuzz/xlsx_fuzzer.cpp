// libFuzzer target over the workbook reader and the import parser (built by tools/fuzz/run-xlsx-fuzz,
// never by the default build). An input starting with "PK" is a whole workbook; any other input
// is split at "\x00\x00" into a sheet, shared strings, styles and a workbook part, packed here
// without compression, so the mutations reach the XML instead of dying at the zip checksum.
#include "core/importing/product_import_parser.h"
#include "core/importing/xlsx_error.h"
#include "core/util/errors.h"

#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string pack(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zip_source_keep(target);
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    zip_close(archive);
    zip_stat_t st;
    zip_source_stat(target, &st);
    std::string out(st.size, '\0');
    zip_source_open(target);
    zip_source_read(target, out.data(), st.size);
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return out;
}

std::string structured(const std::string& input) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < 3) {
        const auto sep = input.find(std::string("\0\0", 2), start);
        if (sep == std::string::npos) {
            break;
        }
        parts.push_back(input.substr(start, sep - start));
        start = sep + 2;
    }
    parts.push_back(input.substr(start));
    parts.resize(4);
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string workbook =
        parts[3].empty() ? "<workbook xmlns:r=\"" + rel + "\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"
                         : parts[3];
    return pack({{"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                                     "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
                 {"xl/workbook.xml", workbook},
                 {"xl/_rels/workbook.xml.rels",
                  "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel +
                      "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
                      "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel +
                      "/styles\" Target=\"styles.xml\"/></Relationships>"},
                 {"xl/worksheets/sheet1.xml", parts[0]},
                 {"xl/sharedStrings.xml", parts[1]},
                 {"xl/styles.xml", parts[2]}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    if (!(size >= 2 && data[0] == 'P' && data[1] == 'K')) {
        input = structured(input);
    }
    tallymed::XlsxLimits limits;
    // Small limits keep each run quick; the rules under test are the same.
    limits.maxEntryBytes = 1u << 20;
    limits.maxTotalBytes = 4u << 20;
    limits.maxCells = 100'000;
    try {
        const auto preview = tallymed::ProductImportParser(limits).parseXlsx(std::move(input), "fuzz.xlsx");
        // Every row is either ready or carries errors, never both.
        for (const auto& row : preview.rows) {
            if (row.input.has_value() == !row.errors.empty()) {
                __builtin_trap();
            }
        }
    } catch (const tallymed::StateError&) {
    }
    return 0;
}
