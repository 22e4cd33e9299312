/*
 * Tests the WorkspaceChange that AppState exposes through lastChange() at each changed() signal. A
 * write either reloads a list whole or patches it by the ids of the rows it touched, and only the
 * lists it touches move their revision, each by one. A Listener copies the change and every list's
 * revision as each signal fires, so the tests can compare them with the revisions read just before
 * the write. The merge rules of WorkspaceChange are checked on their own: a reload absorbs patches
 * and ids are not repeated.
 */
#include "app/app_state.h"

#include "fixtures/app/sign_in.h"
#include "fixtures/catalog_fixture.h"
#include "fixtures/sales_fixture.h"
#include "fixtures/test_store.h"

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tallymed {
namespace {

using test::SetUpStore;

// The loops below cast every integer from 0 up to count_ to a WorkspaceList, so this value must
// equal the number of lists.
constexpr std::size_t listCount = static_cast<std::size_t>(WorkspaceList::count_);

// What listeners saw at each `changed()`: the change and every list's revision.
struct Heard {
    WorkspaceChange change;
    std::vector<std::uint64_t> revisions;
};

// The connection is bound to context, so it ends when the Listener is destroyed; a Listener built
// inside each loop pass therefore records only that pass's signals.
struct Listener {
    explicit Listener(AppState& state) {
        QObject::connect(&state, &AppState::changed, &context, [this, &state] {
            Heard h{state.lastChange(), {}};
            for (std::size_t i = 0; i < listCount; ++i) {
                h.revisions.push_back(state.revision(static_cast<WorkspaceList>(i)));
            }
            heard.push_back(std::move(h));
        });
    }
    QObject context;
    std::vector<Heard> heard;
};

// A store with two stocked products (one with a batch expiring soon) and an administrator signed in.
class WorkspaceChangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        paracetamol = test::addProduct(store, "Paracetamol", 2.5, 3);
        paracetamolBatch = test::receive(store, paracetamol, 5, test::dayFromToday(store, 20), 2.5);
        zinc = test::addProduct(store, "Zinc Tablets", 1.0);
        test::receive(store, zinc, 9, test::dayFromToday(store, 300), 1.0);
        state.initialize();
        store.tick();
        test::signIn(state, "admin", SetUpStore::adminPassword);
        // The screens that show the product and stock lists hold them; a write is put in place there.
        state.products();
    }

    SetUpStore store;
    AppState state{*store.db, store.clock, CloudConfig{}};
    std::string paracetamol;
    std::string paracetamolBatch;
    std::string zinc;
};

TEST_F(WorkspaceChangeTest, EachWriteNamesTheListsAndRecordsItTouched) {
    using L = WorkspaceList;
    struct Case {
        const char* name;
        std::function<void()> write;
        // Lists replaced whole; lists patched with exactly these ids; every other list untouched.
        std::vector<L> reloaded;
        // The ids are produced by lambdas called after the write has run, because the id of a new
        // batch is only known once the receipt exists.
        std::vector<std::pair<L, std::function<std::vector<std::string>()>>> patched;
    };
    std::string newBatch;
    const std::vector<Case> cases = {
        {"a sale that takes paracetamol below its reorder level",
         [&] { state.completeSale({test::cartLine(paracetamol, "Paracetamol", 3, 2.5)}, test::cashPayment(10)); },
         {L::sales, L::alerts, L::dashboard},
         {{L::products, [&] { return std::vector<std::string>{paracetamol}; }},
          {L::inventory, [&] { return std::vector<std::string>{paracetamolBatch}; }}}},
        {"a receipt of zinc far from expiry",
         [&] {
             // A receipt of zinc is dated today on the store clock.
             state.receiveStock(StockReceiptInput{.productId = zinc, .quantity = 4, .sellingPrice = 1.0,
                                                  .receivedAt = toLocal(store.clock.now()).dateOnly()});
             // The newest batch by created_at is the one this receipt just made.
             newBatch = std::get<std::string>(
                 store.db->query("SELECT id FROM stock_batches ORDER BY created_at DESC LIMIT 1").at(0).values().at(0));
         },
         {L::dashboard},
         {{L::products, [&] { return std::vector<std::string>{zinc}; }},
          {L::inventory, [&] { return std::vector<std::string>{newBatch}; }}}},
        {"a supplier", [&] { state.addSupplier(SupplierInput{"Kama Health", "", "", ""}); },
         {L::suppliers, L::dashboard}, {}},
        {"a renamed product (it moves in the list)",
         [&] { state.updateProduct(test::productInput("Acetaminophen", 2.5, 3), paracetamol); },
         {L::users, L::paymentMethods, L::suppliers, L::products, L::inventory, L::sales, L::alerts, L::dashboard},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ids are made from the time: a sale's rows take the microseconds after it.
        store.clock.advance(std::chrono::seconds(1));
        Listener listener(state);
        std::vector<std::uint64_t> before;
        for (std::size_t i = 0; i < listCount; ++i) {
            before.push_back(state.revision(static_cast<L>(i)));
        }
        c.write();
        // Each write emits twice: once for the busy flip and once for the change itself.
        ASSERT_EQ(listener.heard.size(), 2u);
        // The busy flip changes no list and moves no revision.
        EXPECT_TRUE(listener.heard[0].change.empty());
        EXPECT_EQ(listener.heard[0].revisions, before);

        const WorkspaceChange& change = listener.heard[1].change;
        for (std::size_t i = 0; i < listCount; ++i) {
            const auto list = static_cast<L>(i);
            // A list is expected to be reloaded only if the case names it, and to be patched with
            // the case's ids only if it is listed there.
            const bool reloaded = std::find(c.reloaded.begin(), c.reloaded.end(), list) != c.reloaded.end();
            const auto patch = std::find_if(c.patched.begin(), c.patched.end(),
                                            [&](const auto& p) { return p.first == list; });
            SCOPED_TRACE(static_cast<int>(i));
            EXPECT_EQ(change.reloaded(list), reloaded);
            EXPECT_EQ(change.ids(list), patch == c.patched.end() ? std::vector<std::string>{} : patch->second());
            // A revision moves by exactly one when the list is touched, whether by a reload or a
            // patch, and otherwise stays as it was.
            EXPECT_EQ(listener.heard[1].revisions[i], before[i] + (change.touched(list) ? 1 : 0));
        }
    }
}

TEST_F(WorkspaceChangeTest, SignOutEmptiesTheListsButKeepsTheDashboard) {
    Listener listener(state);
    // Signing out emits once, reloading the product and user lists but leaving the dashboard
    // untouched.
    state.signOut();
    ASSERT_EQ(listener.heard.size(), 1u);
    const WorkspaceChange& change = listener.heard[0].change;
    EXPECT_TRUE(change.reloaded(WorkspaceList::products));
    EXPECT_TRUE(change.reloaded(WorkspaceList::users));
    EXPECT_FALSE(change.touched(WorkspaceList::dashboard));
}

TEST(WorkspaceChangeMerge, AReloadWinsOverPatchesAndIdsDoNotRepeat) {
    WorkspaceChange a;
    a.touch(WorkspaceList::products, "p1");
    // Touching "p1" twice keeps a single id.
    a.touch(WorkspaceList::products, "p1");
    a.touch(WorkspaceList::inventory, "b1");
    WorkspaceChange b;
    b.touch(WorkspaceList::products, "p2");
    // A reload of inventory in b overrides a's patch of "b1" when merged.
    b.reload(WorkspaceList::inventory);
    a.merge(b);
    EXPECT_EQ(a.ids(WorkspaceList::products), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(a.reloaded(WorkspaceList::inventory));
    EXPECT_TRUE(a.ids(WorkspaceList::inventory).empty());
    // Once a list is marked for reload, later touches add no ids to it.
    a.touch(WorkspaceList::inventory, "b2");
    EXPECT_TRUE(a.ids(WorkspaceList::inventory).empty());
    EXPECT_FALSE(a.touched(WorkspaceList::users));
}

} // namespace
} // namespace tallymed
