// tallymed-admin generate: writes a new database with a realistic demo or large pharmacy.
//
// FILE must be named "tallymed.sqlite", the only name the program opens in its data folder; the
// folder is created when missing. The data set is written in a private temporary folder beside
// FILE and moved into place only when complete, so a failure leaves nothing behind, an existing
// file is never written over, and FILE's folder keeps its permissions (the store restricts the
// folder it opens to its owner, which suits only a folder of its own).
#include "command.h"
#include "secret_input.h"

#include "core/crypto/crypto.h"
#include "core/db/app_database.h"
#include "core/demo/generator.h"
#include "core/demo/sales_history.h"
#include "core/util/errors.h"
#include "core/util/owner_only.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tallymed::admin {

namespace {

namespace fs = std::filesystem;

template <typename T> T parseNumber(const std::string& option, const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end || text.empty()) {
        throw UsageError{option + " needs a whole number, not \"" + text + "\""};
    }
    return value;
}

// Letters and digits that cannot be mistaken for one another when read off a screen.
std::string generatedPassword() {
    static constexpr char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    constexpr std::size_t alphabetSize = sizeof(alphabet) - 1;
    std::string password;
    while (password.size() < 16) {
        for (auto byte : crypto::secureRandom(32)) {
            // Rejection keeps every character equally likely.
            if (byte < 256 - 256 % alphabetSize && password.size() < 16) {
                password += alphabet[byte % alphabetSize];
            }
        }
    }
    return password;
}

// A fresh folder beside the target that only this run uses, readable by its owner only: it holds
// the administrator's password hash until the file is moved into place.
fs::path makeWorkFolder(const fs::path& parent) {
    const auto bytes = crypto::secureRandom(6);
    const fs::path folder = parent / (".tallymed-generate-" + crypto::hexEncode(bytes));
    if (!fs::create_directory(folder)) {
        throw StateError("Could not create a working folder in " + parent.string() + ".");
    }
    std::error_code ec;
    restrictToOwner(folder, ec);
    return folder;
}

// Creates the target's missing folders owner-only, as the program creates its data folder; folders
// that already exist keep their permissions.
void createOwnerOnlyFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && !fs::exists(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    fs::create_directories(folder);
    std::error_code ec;
    for (const auto& p : missing) {
        restrictToOwner(p, ec);
    }
}

#ifndef _WIN32
// An interrupted run (Ctrl+C, a kill) must not leave a half-written database with the
// administrator's hash behind. Only async-signal-safe calls may run in the handler, so the paths
// are kept ready in fixed buffers.
constexpr std::size_t maxCleanupPath = 4096;
char cleanupFolder[maxCleanupPath] = {};
char cleanupFiles[4][maxCleanupPath + 16] = {};

void removeWorkFolderAndStop(int signalNumber) {
    for (const char* file : cleanupFiles) {
        if (file[0] != '\0') {
            ::unlink(file);
        }
    }
    if (cleanupFolder[0] != '\0') {
        ::rmdir(cleanupFolder);
    }
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void cleanUpWorkFolderOnSignals(const fs::path& work) {
    const std::string folder = work.string();
    if (folder.size() + 32 >= maxCleanupPath) {
        return;
    }
    std::snprintf(cleanupFolder, sizeof cleanupFolder, "%s", folder.c_str());
    const char* suffixes[] = {"", "-wal", "-shm", "-journal"};
    for (std::size_t i = 0; i < 4; ++i) {
        std::snprintf(cleanupFiles[i], sizeof cleanupFiles[i], "%s/%s%s", folder.c_str(), AppDatabase::fileName,
                      suffixes[i]);
    }
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        ::signal(signalNumber, removeWorkFolderAndStop);
    }
}

void stopCleaningUpOnSignals() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        ::signal(signalNumber, SIG_DFL);
    }
    cleanupFolder[0] = '\0';
}
#else
// Windows ends a console program without running handlers that could remove the folder safely;
// the failure paths below still clean up.
void cleanUpWorkFolderOnSignals(const fs::path&) {}
void stopCleaningUpOnSignals() {}
#endif

// Moves the finished file to the target without ever replacing an existing one: a hard link fails
// when the target exists; where links are not supported, a final existence check guards a rename.
void moveIntoPlace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (!ec) {
        fs::remove(from);
        return;
    }
    if (fs::exists(to)) {
        throw StateError(to.string() + " appeared while generating; it was left untouched.");
    }
    fs::rename(from, to);
}

int runGenerate(std::vector<std::string> args, std::istream& in, std::ostream& out) {
    demo::GeneratorOptions options;
    std::string value;
    bool passwordGiven = false;
    // Kept for throw-away demo data; anything else takes the password on standard input.
    if (takeOption(args, "--admin-password", value)) {
        options.adminPassword = value;
        passwordGiven = true;
    }
    const bool passwordOnInput = takeFlag(args, "--admin-password-stdin");
    if (passwordOnInput && passwordGiven) {
        throw UsageError{"give --admin-password or --admin-password-stdin, not both"};
    }
    if (!takeOption(args, "--products", value)) {
        throw UsageError{"--products is required"};
    }
    options.products = parseNumber<int>("--products", value);
    if (!takeOption(args, "--batches-per-product", value)) {
        throw UsageError{"--batches-per-product is required"};
    }
    options.batchesPerProduct = parseNumber<int>("--batches-per-product", value);
    if (takeOption(args, "--seed", value)) {
        options.seed = parseNumber<std::uint64_t>("--seed", value);
    }
    int sales = 0;
    if (takeOption(args, "--sales", value)) {
        sales = parseNumber<int>("--sales", value);
    }
    for (const auto& arg : args) {
        if (arg.rfind("--", 0) == 0) {
            throw UsageError{"Unknown option: " + arg};
        }
    }
    if (args.size() != 1) {
        throw UsageError{args.empty() ? "FILE is missing" : "Unexpected argument: " + args[1]};
    }
    const fs::path target = fs::absolute(fs::path(args[0]));
    if (target.filename() != AppDatabase::fileName) {
        throw UsageError{"FILE must be named " + std::string(AppDatabase::fileName) +
                         ", the only name the program opens in its data folder"};
    }
    if (fs::exists(fs::symlink_status(target))) {
        throw StateError(target.string() + " already exists; generate never writes over a file.");
    }
    if (passwordOnInput) {
        // From standard input, so it never appears in the process list or the shell's history as
        // a command-line argument would.
        options.adminPassword = readSecretLine(in, "Administrator password: ");
        if (options.adminPassword.empty()) {
            throw StateError("No administrator password was given on standard input.");
        }
        passwordGiven = true;
    }
    if (!passwordGiven) {
        options.adminPassword = generatedPassword();
    }

    const fs::path parent = target.parent_path();
    createOwnerOnlyFolders(parent);
    const fs::path work = makeWorkFolder(parent);
    cleanUpWorkFolderOnSignals(work);
    demo::GeneratorResult result;
    demo::SalesHistoryResult salesResult;
    try {
        AppDatabase db(work);
        db.initialize();
        result = demo::generatePharmacy(db, options);
        if (sales != 0) {
            // Sold over the same months the batches were received in, through the register's path.
            demo::SalesHistoryOptions history;
            history.sales = sales;
            history.days = options.historyMonths * 30;
            history.seed = options.seed;
            salesResult = demo::generateSalesHistory(db, history);
        }
        db.verifyIntegrity();
        db.close();
        moveIntoPlace(work / AppDatabase::fileName, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
        stopCleaningUpOnSignals();
        throw;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    stopCleaningUpOnSignals();

    out << "Created " << target.string() << "\n"
        << "Pharmacy: " << options.pharmacyName << "\n"
        << "Administrator: admin\n";
    if (!passwordGiven) {
        out << "Administrator password (shown only now; keep it safe): " << options.adminPassword << "\n";
    }
    out << "Suppliers: " << result.suppliers << ", products: " << result.products << ", batches: " << result.batches
        << " (" << result.expiredBatches << " expired, " << result.expiringSoonBatches
        << " expiring within 90 days)\n";
    if (salesResult.sales > 0) {
        out << "Sales: " << salesResult.sales << " (" << salesResult.unitsSold << " units sold, " << salesResult.restocks
            << " restocks to serve them)\n";
    }
    return 0;
}

const Registration registration{Command{
    "generate",
    "generate FILE --products N --batches-per-product M [--admin-password-stdin | --admin-password P] [--seed S] "
    "[--sales K]",
    "Create a new tallymed.sqlite with a set-up demo pharmacy: suppliers, products, batches over past months, "
    "and K sales over the same months",
    [](const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
        return runGenerate(args, in, out);
    }}};

} // namespace

} // namespace tallymed::admin
