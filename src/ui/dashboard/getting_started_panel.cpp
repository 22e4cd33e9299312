/*
 * Builds the setup checklist: a heading, a hint, a Finish button and four ChecklistStep rows. Each
 * step has a painted mark, a label and a small ghost button wired to one callback from Actions.
 * setStatus is the one place that updates the panel. It marks each step done or not, switches the
 * heading, and shows the Finish button only when all four steps are done. A done step's button
 * gets an empty action in place of its callback.
 */
#include "ui/dashboard/getting_started_panel.h"

#include "ui/kit/app_button.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/status_colors.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tallymed {

// When done, the mark is a filled circle in the success foreground colour with a check in the
// surface colour. Otherwise it is a 2-pixel outline drawn one more pixel inside, so the whole pen
// stays within the 24 by 24 widget.
class ChecklistStep::Mark : public QWidget {
public:
    explicit Mark(QWidget* parent) : QWidget(parent) { setFixedSize(24, 24); }
    void setDone(bool done) {
        m_done = done;
        // The drawing depends only on m_done, so update() schedules a repaint.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (m_done) {
            const StatusColors green = StatusColors::forTone(StatusTone::success);
            painter.setPen(Qt::NoPen);
            painter.setBrush(green.foreground);
            painter.drawEllipse(circle);
            paintMaterialIcon(painter, circle.adjusted(4, 4, -4, -4), QStringLiteral("check"),
                              QColor::fromRgba(AppTheme::surface));
        } else {
            painter.setPen(QPen(QColor::fromRgba(AppTheme::strongBorder), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
        }
    }

private:
    bool m_done = false;
};

// m_action is stored before the button is built. The button starts with an empty action {}, and
// the setDone(false) at the end gives it the step's callback.
ChecklistStep::ChecklistStep(const QString& text, const QString& buttonLabel, std::function<void()> action,
                             QWidget* parent)
    : QWidget(parent), m_action(std::move(action)), m_mark(new Mark(this)), m_text(new QLabel(text, this)),
      m_button(new AppButton(buttonLabel, {}, AppButtonVariant::ghost, AppButtonSize::sm, QString(), this)) {
    setObjectName(QStringLiteral("checklistStep"));
    m_text->setObjectName(QStringLiteral("checklistStepLabel"));
    AppTheme::styleText(m_text, TextStyle::body);
    m_button->setObjectName(QStringLiteral("checklistStepButton"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    row->addWidget(m_mark, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    setDone(false);
}

void ChecklistStep::setDone(bool done) {
    m_done = done;
    m_mark->setDone(done);
    // The mark has a tooltip only when the step is done.
    m_mark->setToolTip(done ? QStringLiteral("Done") : QString());
    // A done step's text turns muted; an open one stays in the ink colour.
    AppTheme::styleText(m_text, TextStyle::body, done ? AppTheme::muted : AppTheme::ink);
    m_button->setAction(done ? AppButton::Action{} : AppButton::Action{m_action});
}

QString ChecklistStep::text() const {
    return m_text->text();
}

GettingStartedPanel::GettingStartedPanel(Actions actions, QWidget* parent)
    : SurfacePanel(20, parent), m_actions(std::move(actions)), m_heading(new QLabel(this)),
      m_finish(new AppButton(QStringLiteral("Finish walkthrough"), {}, AppButtonVariant::secondary,
                             AppButtonSize::md, QStringLiteral("check"), this)) {
    setObjectName(QStringLiteral("gettingStartedPanel"));
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_heading->setObjectName(QStringLiteral("gettingStartedHeadingLabel"));
    AppTheme::styleText(m_heading, TextStyle::sectionTitle);
    m_heading->setWordWrap(true);
    auto* hint = new QLabel(QStringLiteral("Complete the setup workflow once, then hide this checklist."), this);
    hint->setObjectName(QStringLiteral("gettingStartedHintLabel"));
    hint->setWordWrap(true);
    AppTheme::styleText(hint, TextStyle::small, AppTheme::muted);
    titles->addWidget(m_heading);
    titles->addWidget(hint);
    header->addLayout(titles, 1);
    m_finish->setObjectName(QStringLiteral("finishWalkthroughButton"));
    header->addWidget(m_finish, 0, Qt::AlignVCenter);
    contentLayout()->addLayout(header);

    // Reads from m_actions rather than actions, because actions has already been moved into the
    // member. The row order must match the m_steps indices setStatus uses: supplier, product,
    // stock, sale.
    const struct {
        const char16_t* text;
        const char16_t* button;
        std::function<void()> action;
    } rows[] = {
        {u"Add a supplier", u"Add Supplier", m_actions.addSupplier},
        {u"Add your first product", u"Add Product", m_actions.addProduct},
        {u"Receive stock", u"Receive Stock", m_actions.receiveStock},
        {u"Make your first sale", u"Open Sales", m_actions.openSales},
    };
    contentLayout()->addSpacing(4);
    // The loop runs over m_steps, so the table needs a row for every step.
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        m_steps[i] = new ChecklistStep(QString::fromUtf16(rows[i].text), QString::fromUtf16(rows[i].button),
                                       rows[i].action, this);
        contentLayout()->addWidget(m_steps[i]);
    }
    // Starts with nothing done and not busy, so the heading reads "Set up your first sale" and the
    // Finish button is hidden.
    setStatus(OnboardingStatus{}, false);
}

void GettingStartedPanel::setStatus(const OnboardingStatus& status, bool busy) {
    // All four flags must be true. For example, with suppliers, products and stock but no sale
    // yet, the heading does not change and Finish stays hidden.
    const bool allDone = status.hasSuppliers && status.hasProducts && status.hasSellableStock && status.hasSales;
    m_heading->setText(allDone ? QStringLiteral("Tallymed is ready for daily use.")
                               : QStringLiteral("Set up your first sale"));
    m_finish->setVisible(allDone);
    // While busy, the button stays visible but holds an empty action instead of finishWalkthrough.
    m_finish->setAction(allDone && !busy ? AppButton::Action{m_actions.finishWalkthrough} : AppButton::Action{});
    m_steps[0]->setDone(status.hasSuppliers);
    m_steps[1]->setDone(status.hasProducts);
    m_steps[2]->setDone(status.hasSellableStock);
    m_steps[3]->setDone(status.hasSales);
}

} // namespace tallymed
