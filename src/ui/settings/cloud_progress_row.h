#pragma once

#include "app/cloud/cloud_records.h"

#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace tallymed {

// How far a long cloud exchange has come (a join, a first upload, a long pull): what it is doing
// and a bar of its pages, hidden while none runs. Used by the Cloud Sync panel and the setup
// wizard's cloud join, both of which redraw it from AppState::cloudProgress().
class CloudProgressRow : public QWidget {
    Q_OBJECT

public:
    explicit CloudProgressRow(QWidget* parent = nullptr);

    void showProgress(const std::optional<CloudProgress>& progress);

    QLabel* label() const { return m_label; }
    QProgressBar* bar() const { return m_bar; }

private:
    QLabel* m_label;
    QProgressBar* m_bar;
};

} // namespace tallymed
