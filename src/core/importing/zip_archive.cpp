#include "zip_archive.h"

#include "xlsx_error.h"

#include <zip.h>

#include <algorithm>

namespace tallymed {

struct ZipArchive::Impl {
    std::string bytes;
    XlsxLimits limits;
    zip_t* archive = nullptr;
    std::uint64_t totalRead = 0;

    ~Impl() {
        if (archive) {
            zip_discard(archive);
        }
    }

    std::optional<zip_uint64_t> locate(std::string_view name) const {
        const std::string n(name);
        zip_int64_t index = zip_name_locate(archive, n.c_str(), 0);
        if (index < 0) {
            // Part names are case-insensitive in the package format.
            index = zip_name_locate(archive, n.c_str(), ZIP_FL_NOCASE);
        }
        if (index < 0) {
            return std::nullopt;
        }
        return static_cast<zip_uint64_t>(index);
    }
};

namespace {

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

} // namespace

ZipArchive::ZipArchive(std::string bytes, const XlsxLimits& limits) : m_impl(std::make_unique<Impl>()) {
    m_impl->bytes = std::move(bytes);
    m_impl->limits = limits;
    if (m_impl->bytes.empty()) {
        throw XlsxError("The file is empty.");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(m_impl->bytes.data(), m_impl->bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw XlsxError("Could not read the file.");
    }
    m_impl->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!m_impl->archive) {
        zip_source_free(source);
        const std::string detail = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw XlsxError("Not a zip archive: " + detail);
    }
    zip_error_fini(&error);
}

ZipArchive::~ZipArchive() = default;

bool ZipArchive::contains(std::string_view name) const {
    return m_impl->locate(name).has_value();
}

std::optional<std::string> ZipArchive::read(std::string_view name) {
    const auto index = m_impl->locate(name);
    if (!index) {
        return std::nullopt;
    }
    const XlsxLimits& limits = m_impl->limits;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_impl->archive, *index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        throw XlsxError("Unreadable zip entry " + std::string(name) + ".");
    }
    const std::string entry(name);
    if (st.size > limits.maxEntryBytes || m_impl->totalRead + st.size > limits.maxTotalBytes) {
        throw XlsxError("Zip entry " + entry + " is too large.");
    }
    if ((st.valid & ZIP_STAT_COMP_SIZE) && st.size > limits.ratioCheckBytes &&
        st.size / std::max<zip_uint64_t>(st.comp_size, 1) > limits.maxCompressionRatio) {
        throw XlsxError("Zip entry " + entry + " unpacks too far beyond its packed size.");
    }

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(m_impl->archive, *index, 0));
    if (!file) {
        throw XlsxError("Could not open zip entry " + entry + ".");
    }
    // The declared size is only a claim; reading stops one byte past it, so a forged header
    // cannot make us unpack more than the limits allow.
    std::string out;
    out.resize(static_cast<std::size_t>(st.size) + 1);
    std::size_t filled = 0;
    while (filled < out.size()) {
        const zip_int64_t n = zip_fread(file.get(), out.data() + filled, out.size() - filled);
        if (n < 0) {
            throw XlsxError("Could not unpack zip entry " + entry + ".");
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled != st.size) {
        throw XlsxError("Zip entry " + entry + " does not match its declared size.");
    }
    out.resize(filled);
    m_impl->totalRead += filled;
    return out;
}

} // namespace tallymed
