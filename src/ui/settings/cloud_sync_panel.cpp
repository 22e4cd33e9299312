/*
 * Builds the cloud sync settings card and redraws it from AppState. The constructor lays out a
 * wrapping header with the title and three action buttons, a wrapping row of status pills, a
 * column of label and value detail rows, the progress row and a status message, then fills them
 * once through load(). load() rereads everything each time: it sets button labels and actions from
 * the busy and checking state, shows one connection pill per state, and shows or hides each detail
 * row by whether it has a value. Push and pull hand AppState a callback that toasts the outcome
 * only while the panel still exists and is visible.
 */
#include "ui/settings/cloud_sync_panel.h"

#include "app/app_state.h"
#include "app/cloud/cloud_sync_controller.h"
#include "core/util/display_timestamp.h"
#include "core/util/text.h"
#include "ui/kit/app_button.h"
#include "ui/kit/app_toast.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/make_label.h"
#include "ui/kit/material_icon.h"
#include "ui/kit/mono_text.h"
#include "ui/kit/status_pill.h"
#include "ui/kit/surface_panel.h"
#include "ui/kit/theme.h"
#include "ui/settings/cloud_progress_row.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace tallymed {

namespace {

// Fixed width of every detail label, so all values start in one column.
constexpr int labelColumnWidth = 132;
// Every detail row is as tall as the copy button, so the rows keep one rhythm.
constexpr int detailRowHeight = 28;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Goes through the shared display formatter; the last checked and last merge rows use it, while
// the stored push, pull and dirty strings are shown as stored.
QString timeText(const DateTime& time) {
    return qs(formatDisplayTimestamp(time));
}

// A pill in a wrapping row keeps the width of its own text: the row would otherwise share out
// its spare room and stretch every pill to the kit's maximum.
StatusPill* fitted(StatusPill* pill, const QString& objectName) {
    pill->setObjectName(objectName);
    // The width comes from the text set at construction, so any later text change must refit;
    // setFittedText does that.
    pill->setFixedWidth(pill->sizeHint().width());
    return pill;
}

void setFittedText(StatusPill* pill, const QString& text) {
    // Refits only when the text really changes, so a redraw with the same project or schema leaves
    // the width alone.
    if (pill->text() != text) {
        pill->setText(text);
        pill->setFixedWidth(pill->sizeHint().width());
    }
}

// A button whose label changes with the state keeps the width of its longest label, so the
// header does not jump while an operation runs.
void reserveWidth(AppButton* button, const QString& otherLabel) {
    // Swaps the other label in just to measure it, puts the current one back, then fixes the width
    // at the larger of the two hints.
    const QString label = button->text();
    button->setText(otherLabel);
    const int other = button->sizeHint().width();
    button->setText(label);
    button->setFixedWidth(qMax(other, button->sizeHint().width()));
}

// A push or pull that fails reads as the cloud status would for the same failure: the cloud's own
// message, a precondition's message, or "Cloud sync could not complete from this workstation." for
// a network failure, rather than the general text about saving a form.
void showFailure(QWidget* context, std::exception_ptr error) {
    showErrorSnack(context, qs(CloudSyncController::friendlyCloudError(error)));
}

} // namespace

CloudSyncPanel::CloudSyncPanel(AppState& state, QWidget* parent)
    : SettingsPage(parent), m_state(state),
      m_checkButton(new AppButton(QStringLiteral("Check Cloud"), {}, AppButtonVariant::secondary, AppButtonSize::md,
                                  QStringLiteral("sync"))),
      m_pushButton(new AppButton(QStringLiteral("Push Snapshot"), {}, AppButtonVariant::primary, AppButtonSize::md,
                                 QStringLiteral("upload_file"))),
      m_pullButton(new AppButton(QStringLiteral("Pull Snapshot"), {}, AppButtonVariant::secondary, AppButtonSize::md,
                                 QStringLiteral("download"))),
      m_connectionPills{
          fitted(new StatusPill(QStringLiteral("Cloud Not Checked"), StatusTone::neutral, QStringLiteral("storage")),
                 QStringLiteral("cloudNotCheckedStatusPill")),
          fitted(new StatusPill(QStringLiteral("Checking Cloud"), StatusTone::neutral, QStringLiteral("sync")),
                 QStringLiteral("cloudCheckingStatusPill")),
          fitted(new StatusPill(QStringLiteral("Cloud Connected"), StatusTone::success, QStringLiteral("check_circle")),
                 QStringLiteral("cloudConnectedStatusPill")),
          fitted(new StatusPill(QStringLiteral("Cloud Unavailable"), StatusTone::neutral, QStringLiteral("storage")),
                 QStringLiteral("cloudUnavailableStatusPill"))},
      m_projectPill(fitted(new StatusPill(QString(), StatusTone::neutral, QStringLiteral("storage")),
                           QStringLiteral("cloudProjectStatusPill"))),
      m_schemaPill(fitted(new StatusPill(QString(), StatusTone::neutral, QStringLiteral("checklist")),
                          QStringLiteral("cloudSchemaStatusPill"))),
      m_cleanPill(fitted(new StatusPill(QStringLiteral("No pending local changes"), StatusTone::neutral,
                                        QStringLiteral("check_circle")),
                         QStringLiteral("cloudNoPendingStatusPill"))),
      m_pendingPill(fitted(
          new StatusPill(QStringLiteral("Local changes pending"), StatusTone::warning, QStringLiteral("warning")),
          QStringLiteral("cloudPendingStatusPill"))),
      m_syncingPill(fitted(new StatusPill(QStringLiteral("Syncing"), StatusTone::neutral, QStringLiteral("sync")),
                           QStringLiteral("cloudSyncingStatusPill"))),
      m_copyButton(new QToolButton), m_details(new QWidget),
      m_statusMessage(
          makeLabel(QString(), TextStyle::small, AppTheme::muted, QStringLiteral("cloudStatusMessageLabel"), true)),
      m_progress(new CloudProgressRow) {
    setObjectName(QStringLiteral("cloudSyncPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new SurfacePanel(24, this);
    outer->addWidget(card);
    // The stretch under the card keeps it at its natural height at the top of the page.
    outer->addStretch(1);
    auto* layout = card->contentLayout();
    layout->setSpacing(16);

    // Header: the title, then the three actions at the right. The title takes the room the buttons
    // leave, so on a narrow panel the buttons move under it instead of being squeezed.
    auto* headerRow = new QWidget;
    headerRow->setObjectName(QStringLiteral("cloudHeaderWidget"));
    auto* header = new FlowLayout(12, 12, headerRow);
    auto* title = makeLabel(QStringLiteral("Cloud Sync"), TextStyle::sectionTitle, AppTheme::ink,
                            QStringLiteral("cloudTitleLabel"));
    // The title is as tall as a medium button, so it lines up with the buttons when they share a
    // line.
    title->setFixedHeight(AppButton::heightFor(AppButtonSize::md));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->addWidget(title);
    m_checkButton->setObjectName(QStringLiteral("checkCloudButton"));
    m_pushButton->setObjectName(QStringLiteral("pushSnapshotButton"));
    m_pullButton->setObjectName(QStringLiteral("pullSnapshotButton"));
    // Each button is reserved for its starting label and its running label; a label load() sets
    // later, such as "Push Changes", is not measured here.
    reserveWidth(m_checkButton, QStringLiteral("Checking..."));
    reserveWidth(m_pushButton, QStringLiteral("Pushing..."));
    reserveWidth(m_pullButton, QStringLiteral("Pulling..."));
    for (AppButton* button : {m_checkButton, m_pushButton, m_pullButton}) {
        // Each disables itself while its work runs; a click that gave it focus would hand the
        // focus ring on to the next control (the copy button) as it does.
        button->setFocusPolicy(Qt::TabFocus);
        header->addWidget(button);
    }
    layout->addWidget(headerRow);
    layout->addWidget(makeLabel(QStringLiteral("This workstation keeps POS data local and connects to the shared "
                                               "Tallymed cloud project when available."),
                                TextStyle::body, AppTheme::muted, QStringLiteral("cloudExplanationLabel"), true));

    auto* pills = new QWidget;
    pills->setObjectName(QStringLiteral("cloudPillsRow"));
    auto* pillRow = new FlowLayout(8, 8, pills);
    // The pills follow the order of the CloudConnectionState values, because load() shows the pill
    // whose index equals the state.
    for (StatusPill* pill : m_connectionPills) {
        pillRow->addWidget(pill);
    }
    // Every pill is added once here; load() only decides which are visible.
    for (StatusPill* pill : {m_projectPill, m_schemaPill, m_cleanPill, m_pendingPill, m_syncingPill}) {
        pillRow->addWidget(pill);
    }
    layout->addWidget(pills);

    m_copyButton->setObjectName(QStringLiteral("copyPharmacyIdButton"));
    m_copyButton->setToolTip(QStringLiteral("Copy pharmacy ID"));
    m_copyButton->setAccessibleName(QStringLiteral("Copy pharmacy ID"));
    m_copyButton->setCursor(Qt::PointingHandCursor);
    m_copyButton->setFixedSize(detailRowHeight, detailRowHeight);
    m_copyButton->setIconSize(QSize(16, 16));
    m_copyButton->setIcon(materialIcon(QStringLiteral("content_copy"), QColor::fromRgba(AppTheme::muted)));
    connect(m_copyButton, &QToolButton::clicked, this, &CloudSyncPanel::copyPharmacyId);

    m_details->setObjectName(QStringLiteral("cloudDetailsWidget"));
    // addDetailRow reaches this layout through m_details->layout(), so it must exist before the
    // first row is added.
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 4, 0, 0);
    details->setSpacing(4);
    // Rows are added top to bottom in the order that m_rows keeps and shownDetails() reports.
    m_urlRow = addDetailRow(QStringLiteral("Cloud URL"), QStringLiteral("cloudUrl"));
    m_pharmacyRow = addDetailRow(QStringLiteral("Pharmacy ID"), QStringLiteral("pharmacyId"), m_copyButton);
    m_accountRow = addDetailRow(QStringLiteral("Cloud account"), QStringLiteral("cloudAccount"));
    m_deviceRow = addDetailRow(QStringLiteral("Device code"), QStringLiteral("deviceCode"));
    m_revisionRow = addDetailRow(QStringLiteral("Revision"), QStringLiteral("revision"));
    m_protocolRow = addDetailRow(QStringLiteral("Protocol"), QStringLiteral("syncProtocol"));
    m_pendingChangesRow = addDetailRow(QStringLiteral("Pending changes"), QStringLiteral("pendingChanges"));
    m_lastSequenceRow = addDetailRow(QStringLiteral("Last sequence"), QStringLiteral("lastSequence"));
    m_dirtyRow = addDetailRow(QStringLiteral("Dirty since"), QStringLiteral("dirtySince"));
    m_lastPushedRow = addDetailRow(QStringLiteral("Last pushed"), QStringLiteral("lastPushed"));
    m_lastPulledRow = addDetailRow(QStringLiteral("Last pulled"), QStringLiteral("lastPulled"));
    m_autoSyncRow = addDetailRow(QStringLiteral("Auto sync"), QStringLiteral("autoSync"));
    m_lastCheckedRow = addDetailRow(QStringLiteral("Last checked"), QStringLiteral("lastChecked"));
    m_lastPushRow = addDetailRow(QStringLiteral("Last push"), QStringLiteral("lastPush"));
    m_lastPullRow = addDetailRow(QStringLiteral("Last pull"), QStringLiteral("lastPull"));
    m_lastMergeRow = addDetailRow(QStringLiteral("Last auto merge"), QStringLiteral("lastAutoMerge"));
    layout->addWidget(m_details);

    layout->addWidget(m_progress);
    layout->addWidget(m_statusMessage);
    // Fills every pill, row and button once so the panel is complete before it is first shown.
    load();
}

// Builds a fixed-width label and a monospace value on one horizontal line. It appends the row to
// the details layout and to m_rows, and returns the pointers for the matching member to keep.
CloudSyncPanel::DetailRow CloudSyncPanel::addDetailRow(const QString& label, const QString& objectName,
                                                       QWidget* trailing) {
    DetailRow detail;
    detail.row = new QWidget;
    detail.row->setObjectName(objectName + QStringLiteral("DetailRow"));
    detail.row->setMinimumHeight(detailRowHeight);
    auto* line = new QHBoxLayout(detail.row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    detail.label = makeLabel(label, TextStyle::body, AppTheme::muted, objectName + QStringLiteral("Label"));
    detail.label->setFixedWidth(labelColumnWidth);
    detail.value = new MonoText(QString());
    detail.value->setObjectName(objectName + QStringLiteral("MonoText"));
    // Long values (the URL, the auto sync line) wrap under themselves; the pharmacy id stays on one
    // line beside its copy button.
    detail.value->setWordWrap(trailing == nullptr);
    line->addWidget(detail.label, 0, Qt::AlignVCenter);
    // With a trailing widget, the value keeps its natural width and a closing stretch pushes both
    // left. Otherwise the value takes all spare room through stretch 1.
    if (trailing) {
        line->addWidget(detail.value, 0, Qt::AlignVCenter);
        line->addWidget(trailing, 0, Qt::AlignVCenter);
        line->addStretch(1);
    } else {
        line->addWidget(detail.value, 1, Qt::AlignVCenter);
    }
    m_details->layout()->addWidget(detail.row);
    // m_rows keeps creation order, which shownDetails() walks.
    m_rows.push_back(detail);
    return detail;
}

// An empty optional hides the row and leaves its old text in place; shownDetails() never reads
// hidden rows, so the stale text does not leak.
void CloudSyncPanel::showRow(const DetailRow& row, const std::optional<QString>& value) {
    if (value) {
        row.value->setText(*value);
    }
    row.row->setVisible(value.has_value());
}

void CloudSyncPanel::load() {
    const CloudStatus& status = m_state.cloudStatus();
    const bool busy = m_state.busy();
    const bool checking = status.state == CloudConnectionState::checking;
    const bool linked = m_state.cloudAccountLinked();
    // ready needs both a cloud configuration and a linked account. Push and pull get no action
    // until this holds and the controller is idle.
    const bool ready = m_state.hasCloudConfig() && linked;

    m_checkButton->setText(checking ? QStringLiteral("Checking...") : QStringLiteral("Check Cloud"));
    // While a check runs, the button gets an empty Action, so it has nothing to run until the
    // state leaves checking.
    m_checkButton->setAction(checking ? AppButton::Action() : AppButton::Action([this] { checkCloud(); }));
    // Under the change exchanges the two actions send and fetch changes, not whole snapshots.
    const bool changeExchanges = m_state.cloudSyncProtocol() == CloudSyncService::changesProtocol;
    // busy outranks the protocol: during any controller work both buttons read as running,
    // whichever exchanges are in use.
    m_pushButton->setText(busy              ? QStringLiteral("Pushing...")
                          : changeExchanges ? QStringLiteral("Push Changes")
                                            : QStringLiteral("Push Snapshot"));
    m_pushButton->setAction(!busy && ready ? AppButton::Action([this] { pushSnapshot(); }) : AppButton::Action());
    m_pullButton->setText(busy              ? QStringLiteral("Pulling...")
                          : changeExchanges ? QStringLiteral("Pull Changes")
                                            : QStringLiteral("Pull Snapshot"));
    m_pullButton->setAction(!busy && ready ? AppButton::Action([this] { pullSnapshot(); }) : AppButton::Action());

    // Shows only the pill whose index equals the state's numeric value. For example, a state whose
    // value is 2 shows the third pill; a value outside 0 to 3 shows none.
    for (std::size_t i = 0; i < m_connectionPills.size(); ++i) {
        m_connectionPills[i]->setVisible(i == static_cast<std::size_t>(status.state));
    }
    // A project ref of only spaces trims to empty and reads "Project not set".
    const std::string projectRef = trim(m_state.cloudConfig().projectRef);
    setFittedText(m_projectPill, projectRef.empty() ? QStringLiteral("Project not set")
                                                    : QStringLiteral("Project %1").arg(qs(projectRef)));
    // The schema pill exists in the row but shows only once the status carries a version, for
    // example "Schema v3".
    m_schemaPill->setVisible(status.schemaVersion.has_value());
    if (status.schemaVersion) {
        setFittedText(m_schemaPill, QStringLiteral("Schema v%1").arg(*status.schemaVersion));
    }
    // Pending is judged by whether a dirty-since time is stored, not by the pending change count,
    // so exactly one of the clean and pending pills shows.
    const bool pending = m_state.cloudDirtySince().has_value();
    m_cleanPill->setVisible(!pending);
    m_pendingPill->setVisible(pending);
    m_syncingPill->setVisible(m_state.cloudSyncing());

    const std::string url = trim(m_state.cloudConfig().url);
    showRow(m_urlRow, url.empty() ? QStringLiteral("Not set") : qs(url));
    const auto& pharmacy = m_state.pharmacy();
    showRow(m_pharmacyRow, pharmacy ? qs(pharmacy->id) : QStringLiteral("Not set"));
    // With no pharmacy, the row still shows "Not set" but the copy button hides.
    m_copyButton->setVisible(pharmacy.has_value());
    showRow(m_accountRow, linked ? QStringLiteral("Linked") : QStringLiteral("Not linked"));
    // Always shown, even when the device code is empty.
    showRow(m_deviceRow, qs(m_state.deviceCode()));
    const auto& revision = m_state.cloudRevision();
    // A snapshot revision means nothing to the change exchanges until one exists.
    showRow(m_revisionRow, revision          ? std::optional(QString::number(*revision))
                           : changeExchanges ? std::nullopt
                                             : std::optional(QStringLiteral("Not synced")));
    // The exchanges in use once a cloud has said which; their figures only for the change ones.
    showRow(m_protocolRow, m_state.cloudSyncProtocolKnown() ? std::optional(qs(m_state.cloudSyncProtocol()))
                                                            : std::nullopt);
    // Pending changes and last sequence appear only under the change exchanges.
    showRow(m_pendingChangesRow,
            changeExchanges ? std::optional(QString::number(m_state.cloudPendingChanges())) : std::nullopt);
    showRow(m_lastSequenceRow,
            changeExchanges ? std::optional(QString::number(m_state.cloudLastSequence())) : std::nullopt);
    // Turns an optional stored string into an optional row value, so an absent timestamp hides its
    // row.
    const auto stored = [](const std::optional<std::string>& text) -> std::optional<QString> {
        return text ? std::optional(qs(*text)) : std::nullopt;
    };
    showRow(m_dirtyRow, stored(m_state.cloudDirtySince()));
    showRow(m_lastPushedRow, stored(m_state.cloudLastPushedAt()));
    showRow(m_lastPulledRow, stored(m_state.cloudLastPulledAt()));
    // Auto sync is always shown; only its text depends on ready.
    showRow(m_autoSyncRow, ready ? QStringLiteral("Pushes local changes shortly after saving; retries while offline")
                                 : QStringLiteral("Waiting for account login"));
    showRow(m_lastCheckedRow, status.checkedAt ? std::optional(timeText(*status.checkedAt)) : std::nullopt);
    const auto& push = m_state.lastCloudPush();
    // The last push and last pull rows stay hidden until AppState holds a result for that
    // exchange.
    showRow(
        m_lastPushRow,
        push ? std::optional(QStringLiteral("%1 products, %2 sales").arg(push->productCount()).arg(push->saleCount()))
             : std::nullopt);
    const auto& pull = m_state.lastCloudPull();
    showRow(m_lastPullRow,
            pull ? std::optional(QStringLiteral("%1 products, %2 sales").arg(pull->productCount).arg(pull->saleCount))
                 : std::nullopt);
    const auto& merged = m_state.lastAutoMergeCount();
    const auto& mergedAt = m_state.lastAutoMergeAt();
    // A merge count without its time still shows; for example, 12 records with no time reads "12
    // records at unknown time".
    showRow(m_lastMergeRow,
            merged ? std::optional(QStringLiteral("%1 records at %2")
                                       .arg(*merged)
                                       .arg(mergedAt ? timeText(*mergedAt) : QStringLiteral("unknown time")))
                   : std::nullopt);

    m_progress->showProgress(m_state.cloudProgress());
    // The status message is rewritten on every load, so an empty message clears the previous one.
    m_statusMessage->setText(qs(status.message));
}

// Visibility is judged relative to the panel, so the answer holds while the panel itself is
// hidden. It returns the first visible pill, or null when the state matches none.
StatusPill* CloudSyncPanel::connectionPill() const {
    for (StatusPill* pill : m_connectionPills) {
        if (pill->isVisibleTo(this)) {
            return pill;
        }
    }
    return nullptr;
}

// Falls back to the clean pill whenever the pending pill is hidden.
StatusPill* CloudSyncPanel::pendingPill() const {
    return m_pendingPill->isVisibleTo(this) ? m_pendingPill : m_cleanPill;
}

// Visibility is judged against m_details, so rows are reported even while the panel is off screen,
// in m_rows order.
std::vector<std::pair<QString, QString>> CloudSyncPanel::shownDetails() const {
    std::vector<std::pair<QString, QString>> shown;
    for (const DetailRow& row : m_rows) {
        if (row.row->isVisibleTo(m_details)) {
            shown.emplace_back(row.label->text(), row.value->text());
        }
    }
    return shown;
}

// isVisible() is false once the panel or any ancestor is hidden, so a toast is dropped after the
// user leaves the page.
bool CloudSyncPanel::onScreen() const {
    return isVisible();
}

// Nothing here shows a toast; a check's outcome is seen only through what load() draws.
void CloudSyncPanel::checkCloud() {
    m_state.refreshCloudStatus();
}

void CloudSyncPanel::pushSnapshot() {
    // The QPointer becomes null if the panel is destroyed before the callback runs, so the
    // callback never dereferences a deleted panel.
    QPointer<CloudSyncPanel> self(this);
    m_state.pushCloudSnapshot([self](std::exception_ptr error, std::optional<CloudPushResult> result) {
        if (!self || !self->onScreen()) {
            return;
        }
        if (error) {
            showFailure(self, error);
            return;
        }
        // A change push counts rows, not a snapshot's products and sales: its status says it.
        if (self->m_state.cloudSyncProtocol() == CloudSyncService::changesProtocol) {
            // With no error, result is dereferenced directly, so every success must carry a
            // result.
            showSuccessSnack(self, qs(result->message));
            return;
        }
        // For example, "Cloud updated: 120 products, 45 sales."
        showSuccessSnack(self, QStringLiteral("Cloud updated: %1 products, %2 sales.")
                                   .arg(result->productCount())
                                   .arg(result->saleCount()));
    });
}

void CloudSyncPanel::pullSnapshot() {
    QPointer<CloudSyncPanel> self(this);
    // Same guard order as the push: first a gone or hidden panel, then an error, then text that
    // depends on the protocol.
    m_state.pullCloudSnapshot([self](std::exception_ptr error, std::optional<CloudPullResult> result) {
        if (!self || !self->onScreen()) {
            return;
        }
        if (error) {
            showFailure(self, error);
            return;
        }
        if (self->m_state.cloudSyncProtocol() == CloudSyncService::changesProtocol) {
            showSuccessSnack(self, qs(result->message));
            return;
        }
        // Snapshot counts come from the pull result's fields; for example, "Cloud restored: 80
        // products, 30 sales."
        showSuccessSnack(
            self,
            QStringLiteral("Cloud restored: %1 products, %2 sales.").arg(result->productCount).arg(result->saleCount));
    });
}

void CloudSyncPanel::copyPharmacyId() {
    const auto& pharmacy = m_state.pharmacy();
    // Checks the pharmacy again, because the button's visibility is only as fresh as the last
    // load().
    if (!pharmacy) {
        return;
    }
    QGuiApplication::clipboard()->setText(qs(pharmacy->id));
    showSuccessSnack(this, QStringLiteral("Pharmacy ID copied."));
}

} // namespace tallymed
