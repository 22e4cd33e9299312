#pragma once

#include "../models/entities.h"
#include "store_unit.h"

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

    using StoreUnit::StoreUnit;

    std::vector<AppUser> listUsers(const std::string& pharmacyId);
    std::optional<AppUser> loadUserById(const std::string& userId);
    std::optional<AppUser> loadCurrentUser();
    // The pharmacy's user, active or not.
    std::optional<AppUser> loadUser(const std::string& userId, const std::string& pharmacyId);
    AppUser createUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId);
    AppUser updateUser(const std::string& actorId, const UserInput& input, const std::string& pharmacyId,
                       const std::string& userId);
    std::optional<AppUser> authenticateUser(const std::string& password, const std::string& username);
    AppUser resetPassword(const std::string& username, const std::string& password);

    static PasswordHash hashPassword(const std::string& password);
    static std::string legacyHashPassword(const std::string& password);
    static std::string pbkdf2Sha256(const std::string& password, const std::string& saltBase64);
    static bool constantTimeEquals(const std::string& a, const std::string& b);

private:
    static bool verifyPassword(const Row& userRow, const std::string& password);
};

} // namespace tallymed
