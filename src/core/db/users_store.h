#pragma once

#include "../auth/password_rules.h"
#include "../models/entities.h"
#include "store_unit.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallymed {

// A password hash as stored in `users` (version 2 when made now).
struct PasswordHash {
    std::string passwordHash;
    std::string passwordSalt;
    int passwordHashVersion = 2;
};

// The local users: accounts, sign-in and password hashing. SQL in users_sql.h.
class UsersStore : public StoreUnit {
public:
    static constexpr int passwordIterations = 60000;
    static constexpr std::size_t minimumPasswordLength = tallymed::minimumPasswordLength;
    static constexpr const char* passwordTooShort = passwordTooShortMessage;
    // Failed sign-ins for one username that are never slowed; after them the wait doubles from
    // one second up to `maximumSignInDelay`.
    static constexpr int freeSignInFailures = 3;
    static constexpr std::chrono::seconds maximumSignInDelay{300};

    using StoreUnit::StoreUnit;

    std::vector<AppUser> listUsers(const std::string& pharmacyId);
    std::optional<AppUser> loadUserById(const std::string& userId);
    std::optional<AppUser> loadCurrentUser();
    // The pharmacy's user, active or not.
    std::optional<AppUser> loadUser(const std::string& userId, const std::string& pharmacyId);
    AppUser createUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId);
    AppUser updateUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId,
                       const std::string& userId);
    // See AppDatabase::authenticateUser.
    std::optional<AppUser> authenticateUser(const std::string& password, const std::string& username);
    // The wait before the next sign-in attempt of the given failure count is taken.
    static std::chrono::seconds signInDelayAfter(int failures);
    AppUser resetPassword(const std::string& username, const std::string& password);

    static PasswordHash hashPassword(const std::string& password);
    static std::string legacyHashPassword(const std::string& password);
    static std::string pbkdf2Sha256(const std::string& password, const std::string& saltBase64);
    static bool constantTimeEquals(const std::string& a, const std::string& b);

private:
    static bool verifyPassword(const Row& userRow, const std::string& password);
    // The one case-folding rule for usernames, for look-up and uniqueness alike.
    static std::string usernameKey(const std::string& username);
    // The user rows whose username matches, in storage order.
    std::vector<Row> usersNamed(const std::string& username, const std::optional<std::string>& pharmacyId,
                                bool activeOnly);
    bool usernameTakenByOther(const std::string& username, const std::string& pharmacyId,
                              const std::optional<std::string>& exceptUserId);
    std::chrono::seconds signInWaitFor(const std::string& username) const;
    void recordFailedSignIn(const std::string& username, const std::vector<Row>& matching);

    struct FailedSignIns {
        int failures = 0;
        TimePoint lastFailure;
    };
    // Kept for the life of the process, by `usernameKey`.
    std::map<std::string, FailedSignIns> m_failedSignIns;
};

} // namespace tallymed
