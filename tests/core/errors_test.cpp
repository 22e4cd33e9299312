/*
 * Tests how a failure becomes screen text and how the error types report their code and their text
 * forms. userMessage is called both with an exception object and with an exception_ptr, including
 * an empty one and one that holds a plain int. The SQLite case makes a set-up store throw a real
 * UNIQUE constraint failure by inserting its own pharmacy id a second time.
 */
#include "fixtures/test_store.h"

#include "core/util/errors.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tallymed;

// One failure reads the same in the controller's errorMessage, a pill and a toast: only text
// written for the person at the counter gets through.
TEST(UserMessage, ShowsOnlyMessagesWrittenForThePersonAtTheScreen) {
    struct Case {
        const char* what;
        std::exception_ptr error;
        std::string expected;
    };
    const std::string generic = genericFailureMessage;
    // AppError's third argument decides whether its text reaches the screen: with true its message
    // is shown, with false the generic message replaces it, as the two AppError rows show.
    const Case cases[] = {
        {"state error", std::make_exception_ptr(StateError("Product not found.")), "Product not found."},
        {"device error", std::make_exception_ptr(DeviceError("The printer could not be started.")),
         "The printer could not be started."},
        {"user-facing app error of a later kind",
         std::make_exception_ptr(AppError("cloud_timeout", "Cloud sync timed out.", true)), "Cloud sync timed out."},
        {"format error", std::make_exception_ptr(FormatError("Column sale_date is not a timestamp.")), generic},
        {"technical app error", std::make_exception_ptr(AppError("backup_io", "write failed at offset 8", false)),
         generic},
        {"plain runtime error", std::make_exception_ptr(std::runtime_error("std::bad_variant_access")), generic},
        {"file error",
         std::make_exception_ptr(
             std::filesystem::filesystem_error("cannot open", std::make_error_code(std::errc::io_error))),
         generic},
        {"not an exception", std::make_exception_ptr(42), generic},
        {"no error", std::exception_ptr{}, generic},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(userMessage(c.error), c.expected) << c.what;
    }
}

TEST(UserMessage, AStoreConstraintFailureNeverShowsSqliteText) {
    test::SetUpStore store;
    try {
        store.db->execute("INSERT INTO pharmacies (id, name, created_at, updated_at) VALUES (?, 'Copy', 'x', 'x')",
                          {store.pharmacy.id});
        FAIL() << "no error";
    } catch (const SQLite::Exception& e) {
        // The raw text is checked for UNIQUE first, so the test is known to have hit the
        // constraint before it checks that neither the exception object nor the current
        // exception_ptr lets that text through.
        EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos) << e.what();
        EXPECT_EQ(userMessage(e), genericFailureMessage);
        EXPECT_EQ(userMessage(std::current_exception()), genericFailureMessage);
    }
}

TEST(UserMessage, ErrorsCarryTheirCodeAndKeepTheirTextForms) {
    const StateError state("Insufficient stock for Amoxil. Available: 2.");
    EXPECT_EQ(state.code(), "state");
    EXPECT_STREQ(state.what(), "Insufficient stock for Amoxil. Available: 2.");
    // what() keeps the bare message while fullDescription puts "Bad state: " in front of it; a
    // DeviceError reports the code print_failed rather than a name of its own kind.
    EXPECT_EQ(state.fullDescription(), "Bad state: Insufficient stock for Amoxil. Available: 2.");
    EXPECT_EQ(FormatError("Column id is missing.").code(), "format");
    EXPECT_EQ(DeviceError("The printer did not finish the receipt.").code(), "print_failed");
}
