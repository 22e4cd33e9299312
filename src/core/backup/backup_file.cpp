#include "backup_file.h"

#include "../util/durable_file.h"
#include "../util/output_file.h"
#include "../util/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tallymed {

namespace {

const char* const notABackup = "This is not a Tallymed backup file.";

// Three-byte multiples, so the slices join into one Base64 text without inner padding.
constexpr std::size_t encodeSlice = 3 * 1024 * 1024;

crypto::Bytes decodedEntry(nlohmann::ordered_json& json, const char* key, std::size_t requiredSize = 0) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw StateError(std::string("The backup file is damaged: \"") + key + "\" is missing.");
    }
    // Taken out of the document so the Base64 text and the bytes are not both held longer than needed.
    std::string text = std::move(it->get_ref<std::string&>());
    *it = nullptr;
    auto bytes = crypto::base64Decode(text);
    if (!bytes || (requiredSize > 0 && bytes->size() != requiredSize)) {
        throw StateError(std::string("The backup file is damaged: \"") + key + "\" is not valid.");
    }
    return std::move(*bytes);
}

// Where the string value of `key` in the top-level object of the file lies (offset and length
// of the text between the quotes) and whether it holds an escape; nothing when the key is not
// written without escapes. Read a block at a time: the value searched for is nearly the whole
// file. The scan only has to find the value: whether the text is valid JSON is for the parser.
struct ValueSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool escaped = false;
};

std::optional<ValueSpan> findTopLevelStringValue(std::istream& in, std::string_view key) {
    std::vector<char> block(std::size_t{1} << 20);
    std::uint64_t base = 0;
    int depth = 0;
    char previous = 0; // the last structural character seen
    bool inString = false;
    bool escape = false;
    // The string being read is a key of the top-level object, equal to `key` so far.
    bool isKey = false;
    bool keyEqual = false;
    std::size_t keyAt = 0;
    // After the searched key: its colon, then its value.
    enum class Expect { nothing, colon, value } expect = Expect::nothing;
    bool isValue = false;
    ValueSpan span;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) {
            break;
        }
        const char* const first = block.data();
        const char* const end = first + n;
        for (const char* c = first; c < end; ++c) {
            if (inString) {
                if (escape) {
                    escape = false;
                    keyEqual = false;
                    continue;
                }
                if (!isKey) {
                    // Skip to the next quote or backslash at the speed of memchr.
                    const auto* quote = static_cast<const char*>(std::memchr(c, '"', static_cast<std::size_t>(end - c)));
                    const char* stop = quote != nullptr ? quote : end;
                    const auto* backslash =
                        static_cast<const char*>(std::memchr(c, '\\', static_cast<std::size_t>(stop - c)));
                    if (backslash != nullptr) {
                        stop = backslash;
                    }
                    if (stop == end) {
                        break;
                    }
                    c = stop;
                }
                if (*c == '\\') {
                    escape = true;
                    span.escaped = span.escaped || isValue;
                    keyEqual = false;
                } else if (*c == '"') {
                    inString = false;
                    const std::uint64_t at = base + static_cast<std::uint64_t>(c - first);
                    if (isValue) {
                        span.length = at - span.offset;
                        return span;
                    }
                    expect = isKey && keyEqual && keyAt == key.size() ? Expect::colon : Expect::nothing;
                    previous = '"';
                } else if (keyAt < key.size() && *c == key[keyAt]) {
                    ++keyAt;
                } else {
                    keyEqual = false;
                }
                continue;
            }
            switch (*c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                break;
            case '"':
                inString = true;
                isValue = expect == Expect::value;
                isKey = !isValue && depth == 1 && (previous == '{' || previous == ',');
                keyEqual = true;
                keyAt = 0;
                if (isValue) {
                    span.offset = base + static_cast<std::uint64_t>(c - first) + 1;
                }
                expect = Expect::nothing;
                break;
            case ':':
                expect = expect == Expect::colon ? Expect::value : Expect::nothing;
                previous = ':';
                break;
            case '{':
            case '[':
                ++depth;
                previous = *c;
                expect = Expect::nothing;
                break;
            case '}':
            case ']':
                --depth;
                previous = *c;
                expect = Expect::nothing;
                break;
            case ',':
                previous = ',';
                expect = Expect::nothing;
                break;
            default:
                expect = Expect::nothing;
                break;
            }
        }
        base += n;
    }
    return std::nullopt;
}

[[noreturn]] void cannotRead(const std::filesystem::path& path, int error) {
    throw StateError("Could not read the backup file " + pathToUtf8(path.filename()) + ": " +
                     std::error_code(error, std::generic_category()).message() + ".");
}

// `length` bytes of the file from `offset`, appended to `out`.
void appendFileRange(std::istream& in, const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length,
                     std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(length));
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    if (length > 0 && !in.read(out.data() + at, static_cast<std::streamsize>(length))) {
        cannotRead(path, EIO);
    }
}

} // namespace

void BackupFile::write(const std::filesystem::path& destination, const crypto::Bytes& salt,
                       const crypto::Bytes& nonce, const NextSlice& next,
                       const std::function<std::pair<crypto::AesGcm::Tag, BackupManifest>()>& finish) {
    // Before anything is written: a backup written over the database it was taken from would
    // leave nothing to restore it into.
    refuseDatabaseAsOutput(destination);
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["format"] = formatName;
    header["version"] = version;
    header["cipher"] = cipherName;
    header["kdf"] = kdfName;
    header["iterations"] = iterations;
    header["salt"] = crypto::base64Encode(salt);
    header["nonce"] = crypto::base64Encode(nonce);
    // The tag is known only after the last byte: its place is kept with a text of its length and
    // written over before the file is flushed.
    const crypto::AesGcm::Tag placeholder{};
    header["mac"] = crypto::base64Encode(placeholder.data(), placeholder.size());
    std::string head = header.dump();
    head.pop_back(); // the closing brace
    const std::size_t macAt = head.rfind("\"mac\":\"") + 7;
    head += ",\"ciphertext\":\"";

    try {
        DurableFile file(uniqueSiblingPath(destination, "partial"));
        file.write(head);
        std::vector<std::uint8_t> slice(encodeSlice);
        for (;;) {
            // Whole slices only, so their Base64 texts join without inner padding.
            std::size_t filled = 0;
            while (filled < slice.size()) {
                const std::size_t n = next(slice.data() + filled, slice.size() - filled);
                if (n == 0) {
                    break;
                }
                filled += n;
            }
            if (filled > 0) {
                file.write(crypto::base64Encode(slice.data(), filled));
            }
            if (filled < slice.size()) {
                break;
            }
        }
        const auto [tag, manifest] = finish();
        const std::string mac = crypto::base64Encode(tag.data(), tag.size());
        file.writeAt(macAt, mac.data(), mac.size());
        file.write("\",\"manifest\":" + manifestToJson(manifest).dump() + "}");
        file.commit();
        try {
            replaceFile(file.path(), destination);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(file.path(), ignored);
            throw;
        }
    } catch (const std::system_error& e) {
        throw StateError("Could not write the backup file " + pathToUtf8(destination.filename()) + ": " +
                         e.code().message() + ".");
    }
}

BackupFile::Contents BackupFile::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        cannotRead(path, ENOENT);
    }
    std::error_code sizeError;
    const std::uint64_t size = std::filesystem::file_size(path, sizeError);
    if (sizeError) {
        cannotRead(path, sizeError.value());
    }
    // The ciphertext is nearly all of the file. It is left out of the text the JSON parser sees
    // and later decoded straight from the file, a slice at a time: memory follows the header,
    // not the database.
    const auto span = findTopLevelStringValue(in, "ciphertext");
    const bool streamed = span && !span->escaped; // escaped characters: only the parser reads that right
    std::string text;
    if (streamed) {
        appendFileRange(in, path, 0, span->offset, text);
        appendFileRange(in, path, span->offset + span->length, size - span->offset - span->length, text);
    } else {
        appendFileRange(in, path, 0, size, text);
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(text, nullptr, false);
    std::string().swap(text);
    if (!json.is_object()) {
        throw StateError(notABackup);
    }
    const auto format = json.find("format");
    if (format == json.end() || !format->is_string() || format->get_ref<const std::string&>() != formatName) {
        throw StateError(notABackup);
    }
    Contents contents;
    contents.salt = decodedEntry(json, "salt");
    contents.nonce = decodedEntry(json, "nonce", crypto::AesGcm::nonceSize);
    contents.mac = decodedEntry(json, "mac", crypto::AesGcm::tagSize);
    if (streamed) {
        if (span->length % 4 != 0) {
            throw StateError("The backup file is damaged: \"ciphertext\" is not valid.");
        }
        contents.ciphertextOffset = span->offset;
        contents.ciphertextLength = span->length;
    } else {
        contents.ciphertext = decodedEntry(json, "ciphertext");
    }
    if (const auto manifest = json.find("manifest"); manifest != json.end()) {
        contents.manifest = std::move(*manifest);
    }
    return contents;
}

void BackupFile::readCiphertext(const std::filesystem::path& path, Contents& contents, const Slices& consume) {
    if (contents.ciphertext) {
        consume(contents.ciphertext->data(), contents.ciphertext->size());
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        cannotRead(path, ENOENT);
    }
    in.seekg(static_cast<std::streamoff>(contents.ciphertextOffset));
    // Four-character multiples: every slice but the last decodes whole, without padding.
    constexpr std::size_t textSlice = encodeSlice / 3 * 4;
    std::string text(textSlice, '\0');
    for (std::uint64_t remaining = contents.ciphertextLength; remaining > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(textSlice, remaining));
        if (!in.read(text.data(), static_cast<std::streamsize>(n))) {
            cannotRead(path, EIO);
        }
        remaining -= n;
        auto bytes = crypto::base64Decode(std::string_view(text.data(), n));
        // Padding shortens a slice; only the last may have it.
        if (!bytes || (remaining > 0 && bytes->size() != n / 4 * 3)) {
            throw StateError("The backup file is damaged: \"ciphertext\" is not valid.");
        }
        consume(bytes->data(), bytes->size());
    }
}

} // namespace tallymed
