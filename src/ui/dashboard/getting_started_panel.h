#pragma once

#include "core/models/entities.h"
#include "ui/kit/surface_panel.h"

#include <array>
#include <functional>

class QLabel;

namespace tallymed {

class AppButton;

// One step of the getting-started checklist: a mark (a green check in a circle when done, an
// empty grey circle when not), the step text and a small ghost button enabled only while the
// step is not done.
class ChecklistStep : public QWidget {
    Q_OBJECT

public:
    ChecklistStep(const QString& text, const QString& buttonLabel, std::function<void()> action,
                  QWidget* parent = nullptr);

    void setDone(bool done);
    bool isDone() const { return m_done; }
    QString text() const;
    AppButton* button() const { return m_button; }

private:
    class Mark;

    bool m_done = false;
    std::function<void()> m_action;
    Mark* m_mark;
    QLabel* m_text;
    AppButton* m_button;
};

// The getting-started checklist of the dashboard, shown until the walkthrough is finished.
class GettingStartedPanel : public SurfacePanel {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> addSupplier;
        std::function<void()> addProduct;
        std::function<void()> receiveStock;
        std::function<void()> openSales;
        std::function<void()> finishWalkthrough;
    };

    explicit GettingStartedPanel(Actions actions, QWidget* parent = nullptr);

    // Redraws from the onboarding flags; "Finish walkthrough" shows once all four steps are done
    // and is disabled while `busy`.
    void setStatus(const OnboardingStatus& status, bool busy);

    QLabel* headingLabel() const { return m_heading; }
    AppButton* finishButton() const { return m_finish; }
    // The steps in order: supplier, product, stock, sale.
    const std::array<ChecklistStep*, 4>& steps() const { return m_steps; }

private:
    Actions m_actions;
    QLabel* m_heading;
    AppButton* m_finish;
    std::array<ChecklistStep*, 4> m_steps{};
};

} // namespace tallymed
