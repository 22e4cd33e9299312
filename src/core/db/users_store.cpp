/*
 * Stores local user accounts, checks their passwords and slows down repeated failed sign-ins.
 * Usernames are compared in code after trimming and case folding, so every look-up reads the rows
 * in storage order and filters them through usersNamed. A password is stored either as version 2
 * (salted PBKDF2-SHA256 in Base64) or in the older unsalted SHA-256 hex form. verifyPassword
 * accepts both, and a successful sign-in rewrites an older hash as version 2. Failed sign-ins are
 * counted per folded username in m_failedSignIns and each one is audited. The writes hash first,
 * then change the rows and add their audit event in one transaction.
 */
#include "users_store.h"

#include "../crypto/crypto.h"
#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/text.h"
#include "users_sql.h"

#include <algorithm>

namespace tallymed {

namespace {

// Used by both create and update. On an update the user's own row does not count against it.
const char* const usernameTaken = "A user with this username already exists.";
// A fixed salt for the derivation run when no stored hash can be checked, so an unknown
// username costs what a wrong password costs.
const char* const decoySalt = "VGFsbHltZWQgZGVjb3kgc2FsdA==";
// Failed sign-ins shown in the audit log carry the typed name, bounded: it is outside input.
constexpr std::size_t auditedUsernameLength = 64;

// Maps each row through AppUser::fromMap and keeps the query's order.
std::vector<AppUser> toUsers(const std::vector<Row>& rows) {
    std::vector<AppUser> users;
    users.reserve(rows.size());
    for (const auto& row : rows) {
        users.push_back(AppUser::fromMap(row));
    }
    return users;
}

// Integers come back as their decimal digits, so is_active 1 reads as "1". A missing column or any
// other type, NULL included, gives nullopt.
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

// A missing column, or a value that is neither integer nor real, counts as version 1, the legacy
// form. A real such as 2.0 truncates to 2.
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
    // A salt that does not decode gives an empty result, which verifyPassword reads as nothing
    // derived.
    const auto salt = crypto::base64Decode(saltBase64);
    if (!salt) {
        return {};
    }
    // Derives a 32-byte key over passwordIterations rounds and returns it in Base64.
    return crypto::base64Encode(crypto::pbkdf2Sha256(crypto::toBytes(password), *salt, passwordIterations, 32));
}

// Each call draws a fresh 16-byte random salt, so the same password hashed twice gives different
// hashes. The result is always tagged version 2.
PasswordHash UsersStore::hashPassword(const std::string& password) {
    const auto salt = crypto::secureRandom(16);
    const auto key = crypto::pbkdf2Sha256(crypto::toBytes(password), salt, passwordIterations, 32);
    return PasswordHash{crypto::base64Encode(key), crypto::base64Encode(salt), 2};
}

// The version-1 form: unsalted SHA-256 of the password bytes, in hex. In this file it only checks
// old rows.
std::string UsersStore::legacyHashPassword(const std::string& password) {
    return crypto::hexEncode(crypto::sha256(crypto::toBytes(password)));
}

bool UsersStore::constantTimeEquals(const std::string& a, const std::string& b) {
    return crypto::constantTimeEquals(a, b);
}

// Traced cases. For version 2 with a Base64 salt, one derivation runs with the stored salt. For
// version 2 with a salt that fails to decode, the result is empty, the decoy derivation runs and
// the empty result refuses. For a legacy row, nothing is derived at first, so the decoy runs and
// then the hex digest is compared. With no row or no stored hash, only the decoy runs and the
// answer is false.
bool UsersStore::verifyPassword(const Row& userRow, const std::string& password) {
    // Exactly one PBKDF2 derivation on every path, the refusals included: how long an answer
    // takes must not tell an observer whether the username exists or how its hash is stored.
    const auto stored = textOf(userRow, "password_hash");
    const auto salt = textOf(userRow, "password_salt");
    const bool current = versionOf(userRow) == 2;
    const bool checkable = stored && !stored->empty() && (!current || (salt && !salt->empty()));
    // Empty when the stored salt is not Base64: nothing was derived then either.
    std::string computed = checkable && current ? pbkdf2Sha256(password, *salt) : std::string();
    // Runs whenever the stored salt was not used, so every path costs exactly one derivation.
    if (computed.empty()) {
        (void)pbkdf2Sha256(password, decoySalt);
    }
    if (!checkable) {
        return false;
    }
    if (!current) {
        computed = legacyHashPassword(password);
    }
    // Only a version-2 row whose salt failed to decode arrives here empty. The legacy digest is
    // never empty.
    if (computed.empty()) {
        return false;
    }
    return constantTimeEquals(*stored, computed);
}

// Trims first, then folds, so "  Anna " and "anna" share one key. Stray spaces therefore never
// make a second account or a separate failure count.
std::string UsersStore::usernameKey(const std::string& username) {
    return foldCase(trim(username));
}

std::vector<Row> UsersStore::usersNamed(const std::string& username, const std::optional<std::string>& pharmacyId,
                                        bool activeOnly) {
    // SQL's lower() folds ASCII only, so the comparison runs here with full Unicode folding; a
    // pharmacy has a handful of accounts.
    const auto rows = pharmacyId ? query(users_sql::pharmacyUsersInStorageOrder, {*pharmacyId})
                                 : query(users_sql::usersInStorageOrder);
    // The key is computed once. Each stored username is folded as it is read, so rows stored with
    // differing case or padding still match.
    const std::string key = usernameKey(username);
    std::vector<Row> matching;
    for (const auto& row : rows) {
        // Only the exact text "1" counts as active. A 0, a NULL or a missing column skips the row.
        if (activeOnly && textOf(row, "is_active") != "1") {
            continue;
        }
        if (usernameKey(textOf(row, "username").value_or("")) == key) {
            matching.push_back(row);
        }
    }
    return matching;
}

bool UsersStore::usernameTakenByOther(const std::string& username, const std::string& pharmacyId,
                                      const std::optional<std::string>& exceptUserId) {
    // exceptUserId lets an update keep its own username. Any other matching account in the
    // pharmacy, even an inactive one, makes the name taken.
    for (const auto& row : usersNamed(username, pharmacyId, false)) {
        if (!exceptUserId || textOf(row, "id") != *exceptUserId) {
            return true;
        }
    }
    return false;
}

std::chrono::seconds UsersStore::signInDelayAfter(int failures) {
    // A person who mistypes a few times is never slowed; a guesser waits twice as long after each
    // further failure, up to a ceiling, so nobody (the last administrator included) is locked
    // out for good.
    if (failures < freeSignInFailures) {
        // Below freeSignInFailures there is no wait. At exactly freeSignInFailures the wait is 1
        // << 0, which is 1 second. Three failures beyond that give 1 << 3, which is 8 seconds,
        // unless maximumSignInDelay is lower.
        return std::chrono::seconds{0};
    }
    // Capping the exponent at 16 keeps the shift at no more than 65 536 seconds, far from
    // overflowing, before the ceiling is applied.
    const int doublings = std::min(failures - freeSignInFailures, 16);
    return std::min(std::chrono::seconds{std::int64_t{1} << doublings}, maximumSignInDelay);
}

// The wait is measured from the last failure. A name that has never failed, or whose delay has run
// out, waits 0.
std::chrono::seconds UsersStore::signInWaitFor(const std::string& username) const {
    const auto it = m_failedSignIns.find(usernameKey(username));
    if (it == m_failedSignIns.end()) {
        return std::chrono::seconds{0};
    }
    const auto until = it->second.lastFailure + signInDelayAfter(it->second.failures);
    const auto left = until - now();
    if (left <= TimePoint::duration::zero()) {
        return std::chrono::seconds{0};
    }
    // Rounds up, so 0.2 s left reads as 1 second rather than 0 while the name is still blocked.
    return std::chrono::ceil<std::chrono::seconds>(left);
}

void UsersStore::recordFailedSignIn(const std::string& username, const std::vector<Row>& matching) {
    const std::string key = usernameKey(username);
    const TimePoint t = now();
    // Pruning runs only when a new name would join a map that already holds 1024 entries. It drops
    // entries whose last failure is older than maximumSignInDelay, and their wait has run out
    // whatever their count.
    if (m_failedSignIns.size() >= 1024 && m_failedSignIns.find(key) == m_failedSignIns.end()) {
        // Names typed once long ago need no memory; only a flood of new names reaches this.
        std::erase_if(m_failedSignIns, [&](const auto& entry) {
            return t - entry.second.lastFailure > maximumSignInDelay;
        });
    }
    // operator[] creates an entry with a zero count on a name's first failure, which the next line
    // raises to 1.
    auto& entry = m_failedSignIns[key];
    entry.failures += 1;
    entry.lastFailure = t;

    // The audit log needs a pharmacy: the account's own, or the workstation's for a name that
    // matches nobody. Never the password.
    std::optional<std::string> actorId;
    std::optional<std::string> pharmacyId;
    if (!matching.empty()) {
        actorId = textOf(matching.front(), "id");
        pharmacyId = textOf(matching.front(), "pharmacy_id");
    } else {
        const auto rows = query(users_sql::firstPharmacy);
        if (!rows.empty()) {
            pharmacyId = textOf(rows.front(), "id");
        }
    }
    // When the database has no pharmacy at all, the failure is still counted but not audited.
    if (!pharmacyId) {
        return;
    }
    // The name is trimmed, cut to 64 code points and has its line breaks turned into spaces, so
    // the typed text cannot split an audit line.
    std::string shown = firstCodePoints(trim(username), auditedUsernameLength);
    std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    transaction(
        [&] { insertAuditEvent(actorId, "Failed sign-in for " + shown, "auth.sign_in_failed", t, *pharmacyId); });
}

// ---- Reading ----

std::vector<AppUser> UsersStore::listUsers(const std::string& pharmacyId) {
    return toUsers(query(users_sql::listUsers, {pharmacyId}));
}

std::optional<AppUser> UsersStore::loadUserById(const std::string& userId) {
    // Active accounts only, in any pharmacy.
    const auto rows = query(users_sql::activeUserById, {userId});
    if (rows.empty()) {
        return std::nullopt;
    }
    return AppUser::fromMap(rows.front());
}

std::optional<AppUser> UsersStore::loadCurrentUser() {
    // Returns whichever row SQLite yields first, since the statement has no ORDER BY.
    const auto rows = query(users_sql::anyUser);
    if (rows.empty()) {
        return std::nullopt;
    }
    return AppUser::fromMap(rows.front());
}

std::optional<AppUser> UsersStore::loadUser(const std::string& userId, const std::string& pharmacyId) {
    // Scoped to the pharmacy, so an id from another pharmacy gives nullopt.
    const auto rows = query(users_sql::userById, {userId, pharmacyId});
    if (rows.empty()) {
        return std::nullopt;
    }
    return AppUser::fromMap(rows.front());
}

// ---- Writing ----

AppUser UsersStore::createUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId) {
    // Called only for its throw: with no connection open, it fails before any validation or
    // hashing.
    database();
    requireStorableText(input.name, "Full name");
    requireStorableText(input.username, "Username");
    const std::string username = trim(input.username);
    if (usernameTakenByOther(username, pharmacyId, std::nullopt)) {
        throw StateError(usernameTaken);
    }
    // A password is required on creation. Its length counts code points, so an accented letter
    // counts once.
    if (!input.password || codePointCount(*input.password) < minimumPasswordLength) {
        throw StateError(passwordTooShort);
    }
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    // Hashed before the transaction begins, so the write lock taken by BEGIN IMMEDIATE is not held
    // during the derivation.
    const PasswordHash hash = hashPassword(*input.password);
    const std::string id = makeId(t);
    transaction([&] {
        execute(users_sql::insertUser,
                {id, pharmacyId, trim(input.name), username, hash.passwordHash, hash.passwordSalt,
                 std::int64_t{hash.passwordHashVersion}, input.role, permissionsToJson(input.permissions),
                 std::int64_t{input.isActive ? 1 : 0}, ts, ts});
        insertAuditEvent(actorId, "Created " + username + " as " + input.role, "users.create", t, pharmacyId);
    });
    // Read back in the pharmacy the row was just inserted into.
    return *loadUser(id, pharmacyId);
}

AppUser UsersStore::updateUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId,
                               const std::string& userId) {
    database();
    requireStorableText(input.name, "Full name");
    requireStorableText(input.username, "Username");
    const std::string username = trim(input.username);
    if (usernameTakenByOther(username, pharmacyId, userId)) {
        throw StateError(usernameTaken);
    }
    const TimePoint t = now();
    const std::string ts = formatTimestamp(t);
    std::optional<PasswordHash> hash;
    // An absent or blank password leaves the stored hash untouched. Only a non-blank one is
    // length-checked and hashed.
    if (input.password && !isBlank(*input.password)) {
        if (codePointCount(*input.password) < minimumPasswordLength) {
            throw StateError(passwordTooShort);
        }
        hash = hashPassword(*input.password);
    }
    transaction([&] {
        // The statement is built from fragments and the values follow them in the same order.
        // First come five fields and the timestamp, then the three password values when a password
        // is set, then the id and the pharmacy.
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
        // No changed row means no such user in this pharmacy. The throw rolls the transaction
        // back, so no audit event is kept.
        if (execute(sql, args) == 0) {
            throw StateError("User not found.");
        }
        insertAuditEvent(actorId, "Updated " + username, "users.update", t, pharmacyId);
    });
    return *loadUser(userId, pharmacyId);
}

std::optional<AppUser> UsersStore::authenticateUser(const std::string& password, const std::string& username) {
    database();
    // Checked before the look-up. A refusal here is not counted as a failure, so once the delay
    // runs out the next attempt goes through to the check.
    if (const auto wait = signInWaitFor(username); wait.count() > 0) {
        throw StateError("Too many failed sign-ins for this username. Wait " + std::to_string(wait.count()) +
                         (wait.count() == 1 ? " second" : " seconds") + " and try again.");
    }
    // Active accounts in any pharmacy. When several match, only the first in storage order is
    // checked.
    const auto rows = usersNamed(username, std::nullopt, true);
    static const Row noUser;
    // With no match, an empty static row is checked anyway, so an unknown name still costs one
    // derivation.
    const Row& row = rows.empty() ? noUser : rows.front();
    if (!verifyPassword(row, password) || rows.empty()) {
        recordFailedSignIn(username, rows);
        return std::nullopt;
    }
    // A success clears the name's failure count.
    m_failedSignIns.erase(usernameKey(username));
    const std::string id = *textOf(row, "id");
    const std::string pharmacyId = *textOf(row, "pharmacy_id");
    // A NULL version, or any version other than 2, marks the hash as legacy. The password, now
    // known to be right, is rehashed, and setPasswordHash also sets version 2.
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
    // The length check comes first. Inactive accounts can be reset too.
    if (codePointCount(password) < minimumPasswordLength) {
        throw StateError(passwordTooShort);
    }
    // Hashed before the look-up, so a name that matches nobody takes as long to refuse.
    const PasswordHash hash = hashPassword(password);
    // Matches in every pharmacy. The first match in storage order is the one reset.
    const auto rows = usersNamed(username, std::nullopt, false);
    if (rows.empty()) {
        throw StateError("User not found.");
    }
    const std::string id = *textOf(rows.front(), "id");
    const std::string pharmacyId = *textOf(rows.front(), "pharmacy_id");
    const std::string storedName = trim(*textOf(rows.front(), "username"));
    const TimePoint t = now();
    transaction([&] {
        execute(users_sql::setPasswordHash, {hash.passwordHash, hash.passwordSalt, formatTimestamp(t), id});
        // Audited with no actor, and the details carry the stored name rather than the typed one.
        insertAuditEvent(std::nullopt, "Updated " + storedName, "users.update", t, pharmacyId);
    });
    return *loadUser(id, pharmacyId);
}

} // namespace tallymed
