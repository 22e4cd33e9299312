#include "users_store.h"

#include "../crypto/crypto.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/text.h"
#include "users_sql.h"

namespace tallymed {

namespace {

const char* const usernameTaken = "A user with this username already exists.";
const char* const passwordTooShort = "Enter a password with at least 6 characters.";
constexpr std::size_t minimumPasswordLength = 6;

std::vector<AppUser> toUsers(const std::vector<Row>& rows) {
    std::vector<AppUser> users;
    users.reserve(rows.size());
    for (const auto& row : rows) {
        users.push_back(AppUser::fromMap(row));
    }
    return users;
}

std::optional<std::string> textOf(const Row& row, std::string_view column) {
    const SqlValue* v = row.find(column);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (const auto* s = std::get_if<std::string>(v)) {
        return *s;
    }
    if (const auto* i = std::get_if<std::int64_t>(v)) {
        return std::to_string(*i);
    }
    return std::nullopt;
}

std::int64_t versionOf(const Row& row) {
    const SqlValue* v = row.find("password_hash_version");
    if (v == nullptr) {
        return 1;
    }
    if (const auto* i = std::get_if<std::int64_t>(v)) {
        return *i;
    }
    if (const auto* d = std::get_if<double>(v)) {
        return static_cast<std::int64_t>(*d);
    }
    return 1;
}

} // namespace

// ---- Hashing ----

std::string UsersStore::pbkdf2Sha256(const std::string& password, const std::string& saltBase64) {
    const auto salt = crypto::base64Decode(saltBase64);
    if (!salt) {
        return {};
    }
    return crypto::base64Encode(crypto::pbkdf2Sha256(crypto::toBytes(password), *salt, passwordIterations, 32));
}

PasswordHash UsersStore::hashPassword(const std::string& password) {
    const auto salt = crypto::secureRandom(16);
    const auto key = crypto::pbkdf2Sha256(crypto::toBytes(password), salt, passwordIterations, 32);
    return PasswordHash{crypto::base64Encode(key), crypto::base64Encode(salt), 2};
}

std::string UsersStore::legacyHashPassword(const std::string& password) {
    return crypto::hexEncode(crypto::sha256(crypto::toBytes(password)));
}

bool UsersStore::constantTimeEquals(const std::string& a, const std::string& b) {
    return crypto::constantTimeEquals(a, b);
}

bool UsersStore::verifyPassword(const Row& userRow, const std::string& password) {
    const auto stored = textOf(userRow, "password_hash");
    if (!stored || stored->empty()) {
        return false;
    }
    std::string computed;
    if (versionOf(userRow) == 2) {
        const auto salt = textOf(userRow, "password_salt");
        if (!salt || salt->empty()) {
            return false;
        }
        computed = pbkdf2Sha256(password, *salt);
        if (computed.empty()) {
            return false;
        }
    } else {
        computed = legacyHashPassword(password);
    }
    return constantTimeEquals(*stored, computed);
}

// ---- Reading ----

std::vector<AppUser> UsersStore::listUsers(const std::string& pharmacyId) {
    return toUsers(query(users_sql::listUsers, {pharmacyId}));
}

std::optional<AppUser> UsersStore::loadUserById(const std::string& userId) {
    const auto rows = query(users_sql::activeUserById, {userId});
    if (rows.empty()) {
        return std::nullopt;
    }
    return AppUser::fromMap(rows.front());
}

std::optional<AppUser> UsersStore::loadCurrentUser() {
    const auto rows = query(users_sql::anyUser);
    if (rows.empty()) {
        return std::nullopt;
    }
    return AppUser::fromMap(rows.front());
}

std::optional<AppUser> UsersStore::loadUser(const std::string& userId, const std::string& pharmacyId) {
    const auto rows = query(users_sql::userById, {userId, pharmacyId});
    if (rows.empty()) {
        return std::nullopt;
    }
    return AppUser::fromMap(rows.front());
}

// ---- Writing ----

AppUser UsersStore::createUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId) {
    database();
    const std::string username = trim(input.username);
    if (count("users", users_sql::usernameTaken, {pharmacyId, toLower(username)}) > 0) {
        throw StateError(usernameTaken);
    }
    if (!input.password || codePointCount(*input.password) < minimumPasswordLength) {
        throw StateError(passwordTooShort);
    }
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    const PasswordHash hash = hashPassword(*input.password);
    const std::string id = makeId(t);
    transaction([&] {
        execute(users_sql::insertUser,
                {id, pharmacyId, trim(input.name), username, hash.passwordHash, hash.passwordSalt,
                 std::int64_t{hash.passwordHashVersion}, input.role, permissionsToJson(input.permissions),
                 std::int64_t{input.isActive ? 1 : 0}, ts, ts});
        insertAuditEvent(actorId, "Created " + username + " as " + input.role, "users.create", t, pharmacyId);
    });
    return *loadUser(id, pharmacyId);
}

AppUser UsersStore::updateUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId,
                               const std::string& userId) {
    database();
    const std::string username = trim(input.username);
    if (count("users", users_sql::usernameTakenByOther, {pharmacyId, toLower(username), userId}) > 0) {
        throw StateError(usernameTaken);
    }
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    std::optional<PasswordHash> hash;
    if (input.password && !isBlank(*input.password)) {
        if (codePointCount(*input.password) < minimumPasswordLength) {
            throw StateError(passwordTooShort);
        }
        hash = hashPassword(*input.password);
    }
    transaction([&] {
        std::string sql = users_sql::updateUserFields;
        std::vector<SqlValue> args = {trim(input.name),
                                      username,
                                      input.role,
                                      permissionsToJson(input.permissions),
                                      std::int64_t{input.isActive ? 1 : 0},
                                      ts};
        if (hash) {
            sql += users_sql::updateUserPassword;
            args.insert(args.end(), {hash->passwordHash, hash->passwordSalt, std::int64_t{hash->passwordHashVersion}});
        }
        sql += users_sql::updateUserKey;
        args.insert(args.end(), {userId, pharmacyId});
        if (execute(sql, args) == 0) {
            throw StateError("User not found.");
        }
        insertAuditEvent(actorId, "Updated " + username, "users.update", t, pharmacyId);
    });
    return *loadUser(userId, pharmacyId);
}

std::optional<AppUser> UsersStore::authenticateUser(const std::string& password, const std::string& username) {
    database();
    const auto rows = query(users_sql::activeUserByName, {toLower(trim(username))});
    if (rows.empty()) {
        return std::nullopt;
    }
    const Row& row = rows.front();
    if (!verifyPassword(row, password)) {
        return std::nullopt;
    }
    const std::string id = *textOf(row, "id");
    const std::string pharmacyId = *textOf(row, "pharmacy_id");
    const bool upgrade = row.isNull("password_hash_version") || versionOf(row) != 2;
    // Hash before the transaction opens: PBKDF2 takes a noticeable moment.
    const std::optional<PasswordHash> hash = upgrade ? std::optional(hashPassword(password)) : std::nullopt;
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    transaction([&] {
        if (hash) {
            execute(users_sql::setPasswordHash, {hash->passwordHash, hash->passwordSalt, ts, id});
        }
        execute(users_sql::setLastLogin, {ts, id});
        insertAuditEvent(id, "Local user signed in", "auth.sign_in", t, pharmacyId);
    });
    return loadUser(id, pharmacyId);
}

AppUser UsersStore::resetPassword(const std::string& username, const std::string& password) {
    database();
    if (codePointCount(password) < minimumPasswordLength) {
        throw StateError(passwordTooShort);
    }
    const auto rows = query(users_sql::userByName, {toLower(trim(username))});
    if (rows.empty()) {
        throw StateError("User not found.");
    }
    const std::string id = *textOf(rows.front(), "id");
    const std::string pharmacyId = *textOf(rows.front(), "pharmacy_id");
    const std::string storedName = trim(*textOf(rows.front(), "username"));
    const PasswordHash hash = hashPassword(password);
    const TimePoint t = now();
    transaction([&] {
        execute(users_sql::setPasswordHash, {hash.passwordHash, hash.passwordSalt, formatTimestamp(t), id});
        insertAuditEvent(std::nullopt, "Updated " + storedName, "users.update", t, pharmacyId);
    });
    return *loadUser(id, pharmacyId);
}

} // namespace tallymed
