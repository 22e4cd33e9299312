/*
 * Stacks a muted label over a progress bar and starts hidden. showProgress redraws both from an
 * optional progress record. An absent record hides the row. An unknown total leaves the bar
 * running without a figure. Otherwise the bar shows the clamped done count scaled to thousandths
 * and reads "done of total".
 */
#include "ui/settings/cloud_progress_row.h"

#include "ui/kit/make_label.h"
#include "ui/kit/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace tallymed {

namespace {

// The bar counts in thousandths: sequences and row counts outgrow an int.
constexpr int barSteps = 1000;

} // namespace

CloudProgressRow::CloudProgressRow(QWidget* parent)
    : QWidget(parent),
      m_label(makeLabel(QString(), TextStyle::small, AppTheme::muted, QStringLiteral("cloudProgressLabel"))),
      m_bar(new QProgressBar(this)) {
    setObjectName(QStringLiteral("cloudProgressRow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_label);
    m_bar->setObjectName(QStringLiteral("cloudProgressBar"));
    m_bar->setTextVisible(true);
    layout->addWidget(m_bar);
    setVisible(false);
}

void CloudProgressRow::showProgress(const std::optional<CloudProgress>& progress) {
    // The row is visible exactly when a record is present, so a cleared progress hides it before
    // any text is touched.
    setVisible(progress.has_value());
    if (!progress) {
        return;
    }
    m_label->setText(QString::fromStdString(progress->label));
    if (progress->total <= 0) {
        // Not yet known: the bar runs without a figure.
        m_bar->setRange(0, 0);
        m_bar->setValue(0);
        return;
    }
    // A stray done count is pulled into range. With a total of 1000, a done of 1500 draws a full
    // bar reading "1000 of 1000", and -3 reads "0 of 1000".
    const std::int64_t done = std::clamp<std::int64_t>(progress->done, 0, progress->total);
    m_bar->setRange(0, barSteps);
    // The product is taken in 64 bits before dividing. Example: done 250 of total 4000 gives
    // 250*1000/4000 = 62 steps.
    m_bar->setValue(static_cast<int>(done * barSteps / progress->total));
    m_bar->setFormat(QStringLiteral("%1 of %2").arg(done).arg(progress->total));
}

} // namespace tallymed
