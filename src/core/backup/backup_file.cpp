#include "backup_file.h"

#include "../util/durable_file.h"
#include "../util/output_file.h"
#include "../util/errors.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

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

// Where the content of the string value of `key` in the top-level object of `text` lies (offset
// and length between the quotes), when the key is written without escapes. Nothing when the key
// is not found that way; the caller then reads the value from the parsed document. The scan only
// has to find the value: whether the text is valid JSON is for the parser to say.
std::optional<std::pair<std::size_t, std::size_t>> findTopLevelStringValue(const std::string& text,
                                                                          std::string_view key) {
    const std::size_t n = text.size();
    // The end of the string that opens at `at` (the index of its closing quote), or npos.
    const auto stringEnd = [&](std::size_t at) -> std::size_t {
        for (std::size_t i = at + 1; i < n; ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '"') {
                return i;
            }
        }
        return std::string::npos;
    };
    const auto skipSpace = [&](std::size_t i) {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            ++i;
        }
        return i;
    };
    int depth = 0;
    char previous = 0; // the last structural character seen
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = stringEnd(i);
            if (end == std::string::npos) {
                return std::nullopt;
            }
            const bool isKey = depth == 1 && (previous == '{' || previous == ',');
            if (isKey && std::string_view(text).substr(i + 1, end - i - 1) == key) {
                std::size_t j = skipSpace(end + 1);
                if (j < n && text[j] == ':') {
                    j = skipSpace(j + 1);
                    if (j < n && text[j] == '"') {
                        const std::size_t valueEnd = stringEnd(j);
                        if (valueEnd == std::string::npos) {
                            return std::nullopt;
                        }
                        return std::make_pair(j + 1, valueEnd - j - 1);
                    }
                }
            }
            previous = '"';
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
            previous = c;
        } else if (c == '}' || c == ']') {
            --depth;
            previous = c;
        } else if (c == ',' || c == ':') {
            previous = c;
        }
    }
    return std::nullopt;
}

} // namespace

void BackupFile::write(const std::filesystem::path& destination, const crypto::Bytes& salt,
                       const crypto::Bytes& nonce, const crypto::AesGcm::Tag& mac, const crypto::Bytes& ciphertext,
                       const BackupManifest& manifest) {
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
    header["mac"] = crypto::base64Encode(mac.data(), mac.size());
    // The ciphertext is streamed between the header and the manifest rather than put in one
    // document: the document's dump would hold a second copy of a text larger than the database.
    std::string head = header.dump();
    head.pop_back(); // the closing brace
    head += ",\"ciphertext\":\"";
    const std::string tail = "\",\"manifest\":" + manifestToJson(manifest).dump() + "}";

    try {
        DurableFile file(uniqueSiblingPath(destination, "partial"));
        file.write(head);
        for (std::size_t at = 0; at < ciphertext.size(); at += encodeSlice) {
            const std::size_t n = std::min(encodeSlice, ciphertext.size() - at);
            file.write(crypto::base64Encode(ciphertext.data() + at, n));
        }
        file.write(tail);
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
    std::string text;
    try {
        text = readWholeTextFile(path);
    } catch (const std::system_error& e) {
        throw StateError("Could not read the backup file " + pathToUtf8(path.filename()) + ": " + e.code().message() +
                         ".");
    }
    // The ciphertext is nearly all of the file. It is cut out of the text before the JSON parser
    // sees it and decoded straight from the text: a parser would hold it twice more (its token
    // buffer and the document), over four times the database in memory at once.
    auto span = findTopLevelStringValue(text, "ciphertext");
    if (span && std::string_view(text).substr(span->first, span->second).find('\\') != std::string_view::npos) {
        span.reset(); // escaped characters: only the parser reads that right
    }
    nlohmann::ordered_json json;
    if (span) {
        std::string rest;
        rest.reserve(text.size() - span->second);
        rest.append(text, 0, span->first);
        rest.append(text, span->first + span->second, std::string::npos);
        json = nlohmann::ordered_json::parse(rest, nullptr, false);
    } else {
        json = nlohmann::ordered_json::parse(text, nullptr, false);
    }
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
    if (span) {
        auto bytes = crypto::base64Decode(std::string_view(text).substr(span->first, span->second));
        if (!bytes) {
            throw StateError("The backup file is damaged: \"ciphertext\" is not valid.");
        }
        std::string().swap(text);
        contents.ciphertext = std::move(*bytes);
    } else {
        std::string().swap(text);
        contents.ciphertext = decodedEntry(json, "ciphertext");
    }
    if (const auto manifest = json.find("manifest"); manifest != json.end()) {
        contents.manifest = std::move(*manifest);
    }
    return contents;
}

} // namespace tallymed
