/*
 * Wraps libzip over the file held in memory. The constructor opens the archive from a buffer
 * source on Impl::bytes; read and stream each locate an entry, check its declared sizes against
 * XlsxLimits, and unpack it. Impl::totalRead counts the unpacked bytes of every entry on both
 * paths, so the total limit applies across the whole archive. A stream's function keeps its open
 * entry in a shared State, along with a raw pointer to Impl that it reads through after stream
 * returns.
 */
#include "zip_archive.h"

#include "xlsx_error.h"

#include <zip.h>

#include <algorithm>

namespace tallymed {

// The buffer source refers to `bytes` without owning them, so they must outlive `archive`.
struct ZipArchive::Impl {
    std::string bytes;
    XlsxLimits limits;
    zip_t* archive = nullptr;
    std::uint64_t totalRead = 0;

    // zip_discard closes without writing anything back, and it also frees the source the archive
    // took over.
    ~Impl() {
        if (archive) {
            zip_discard(archive);
        }
    }

    // The name is copied because zip_name_locate needs a null-terminated string. The exact match
    // is tried first, so when two entries differ only in case, the exact one wins.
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
    // Checked before libzip, so an empty file gets its own message.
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
        // A source that no archive took over still belongs to the caller, so it is freed here;
        // once opening succeeds, zip_discard frees it.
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

namespace {

// The declared size of an entry that passes the limits; throws XlsxError otherwise.
zip_uint64_t checkedEntrySize(zip_t* archive, zip_uint64_t index, const std::string& entry, const XlsxLimits& limits,
                              std::uint64_t totalRead) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        throw XlsxError("Unreadable zip entry " + entry + ".");
    }
    if (st.size > limits.maxEntryBytes || totalRead + st.size > limits.maxTotalBytes) {
        throw XlsxError("Zip entry " + entry + " is too large.");
    }
    if ((st.valid & ZIP_STAT_COMP_SIZE) && st.size > limits.ratioCheckBytes &&
        st.size / std::max<zip_uint64_t>(st.comp_size, 1) > limits.maxCompressionRatio) {
        throw XlsxError("Zip entry " + entry + " unpacks too far beyond its packed size.");
    }
    return st.size;
}

} // namespace

std::optional<ZipArchive::Chunks> ZipArchive::stream(std::string_view name) {
    const auto index = m_impl->locate(name);
    if (!index) {
        return std::nullopt;
    }
    struct State {
        Impl* archive = nullptr;
        std::string entry;
        std::unique_ptr<zip_file_t, FileCloser> file;
        zip_uint64_t declared = 0;
        zip_uint64_t delivered = 0;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    state->archive = m_impl.get();
    state->entry = std::string(name);
    // The sizes are checked and the entry is opened before the function is returned, so an entry
    // beyond the limits, or one that cannot be opened, throws from stream itself.
    state->declared = checkedEntrySize(m_impl->archive, *index, state->entry, m_impl->limits, m_impl->totalRead);
    state->file.reset(zip_fopen_index(m_impl->archive, *index, 0));
    if (!state->file) {
        throw XlsxError("Could not open zip entry " + state->entry + ".");
    }
    // `state` is held through a shared_ptr, so every copy of the returned function shares one
    // position and one open file.
    return Chunks([state](char* buffer, std::size_t size) -> std::size_t {
        if (state->done || size == 0) {
            return 0;
        }
        // As in `read`: never more than one byte past the declared size is unpacked.
        const zip_uint64_t allowed = state->declared + 1 - state->delivered;
        const zip_int64_t n = zip_fread(state->file.get(), buffer, std::min<zip_uint64_t>(size, allowed));
        if (n < 0) {
            throw XlsxError("Could not unpack zip entry " + state->entry + ".");
        }
        state->delivered += static_cast<zip_uint64_t>(n);
        state->archive->totalRead += static_cast<std::uint64_t>(n);
        // An entry shorter than declared shows up when zip_fread returns 0 before delivered
        // reaches declared.
        if (state->delivered > state->declared || (n == 0 && state->delivered != state->declared)) {
            throw XlsxError("Zip entry " + state->entry + " does not match its declared size.");
        }
        // The file is closed as soon as the end is reached rather than when the last copy of the
        // function is destroyed; later calls return 0.
        if (n == 0) {
            state->done = true;
            state->file.reset();
        }
        return static_cast<std::size_t>(n);
    });
}

std::optional<std::string> ZipArchive::read(std::string_view name) {
    const auto index = m_impl->locate(name);
    if (!index) {
        return std::nullopt;
    }
    const std::string entry(name);
    const zip_uint64_t declared = checkedEntrySize(m_impl->archive, *index, entry, m_impl->limits, m_impl->totalRead);

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(m_impl->archive, *index, 0));
    if (!file) {
        throw XlsxError("Could not open zip entry " + entry + ".");
    }
    // The declared size is only a claim; reading stops one byte past it, so a forged header
    // cannot make us unpack more than the limits allow.
    std::string out;
    // One byte more than declared, so a longer entry fills the buffer completely and fails the
    // size test below.
    out.resize(static_cast<std::size_t>(declared) + 1);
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
    if (filled != declared) {
        throw XlsxError("Zip entry " + entry + " does not match its declared size.");
    }
    out.resize(filled);
    // Only an entry that unpacked to exactly its declared size is added to the running total.
    m_impl->totalRead += filled;
    return out;
}

} // namespace tallymed
