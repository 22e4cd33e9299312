#include "ui/kit/count_text.h"

#include <gtest/gtest.h>

namespace tallymed {
namespace {

// The cart pill, the sales history rows and the dashboard's recent sales all count lines this way.
TEST(CountText, OneItemIsSingularEveryOtherCountPlural) {
    const struct {
        long long count;
        const char* text;
    } cases[] = {{0, "0 items"}, {1, "1 item"}, {2, "2 items"}, {11, "11 items"}};
    for (const auto& c : cases) {
        EXPECT_EQ(itemCountText(c.count), QString::fromUtf8(c.text)) << c.count;
    }
}

} // namespace
} // namespace tallymed
