// Screens build kit controls without a parent and put them into layouts afterwards. Showing one of
// their parts before it has a parent makes it a window of its own for a moment: the platform
// creates it, activates it and destroys it again, and the application window loses activation,
// so its keyboard shortcuts (F1-F4, Enter) stop working until the user clicks into it.
#include "ui/kit/app_drawer_frame.h"
#include "ui/kit/app_labeled_field.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kpi_card.h"
#include "ui/kit/page_header.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tallymed {
namespace {

QString q(const char* text) {
    return QString::fromUtf8(text);
}

TEST(KitParenting, ControlsBuiltWithoutAParentOpenNoWindowOfTheirOwn) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        const char* optionalLabel; // the label shown only when its text is given
    };
    const std::vector<Case> cases = {
        {"empty state with a message", [] { return new EmptyState(q("info"), q("Title"), q("Message")); },
         "emptyStateMessageLabel"},
        {"labelled field with helper text", [] { return new AppLabeledField(q("Label"), new QLineEdit, q("Helper")); },
         "fieldHelperLabel"},
        {"key figure with a caption",
         [] { return new KpiCard(q("Label"), q("12"), q("Caption"), q("info"), StatusTone::info); }, "kpiCaptionLabel"},
        {"page header with a subtitle", [] { return new PageHeader(q("Title"), q("Subtitle")); }, "pageSubtitleLabel"},
        {"drawer frame with a subtitle", [] { return new AppDrawerFrame(q("Title"), q("Subtitle")); },
         "drawerSubtitleLabel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        std::unique_ptr<QWidget> control(c.make());
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), &window) << "a part of the control was shown as a window";
        auto* label = control->findChild<QLabel*>(q(c.optionalLabel));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->isVisibleTo(control.get())) << "the given text is still shown";
    }
}

} // namespace
} // namespace tallymed
