#pragma once

#include "ui/settings/settings_page.h"

#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QToolButton;

namespace tallymed {

class AppButton;
class AppState;
class CloudProgressRow;
class MonoText;
class StatusPill;

// The "Cloud Sync" panel of the settings screen: what this workstation knows about the cloud
// (connection, account link, revision, the exchanges in use with their pending changes and last
// sequence, pending changes, last push, pull and automatic merge, a long exchange's progress) and
// three actions: check the cloud, push a snapshot, pull a snapshot. It keeps nothing of its own:
// every controller change redraws it from AppState (load()). Push and pull need a build with cloud
// settings, a linked account and an idle controller; while the controller is busy with anything
// they read "Pushing..." and "Pulling...". Outcomes are toasts, shown only while the panel is
// still on screen. As a settings page it has nothing to save.
class CloudSyncPanel : public SettingsPage {
    Q_OBJECT

public:
    explicit CloudSyncPanel(AppState& state, QWidget* parent = nullptr);

    void load() override;
    bool save() override { return false; }
    bool isDirty() const override { return false; }

    AppButton* checkButton() const { return m_checkButton; }
    AppButton* pushButton() const { return m_pushButton; }
    AppButton* pullButton() const { return m_pullButton; }
    // The connection pill shown (one pill per state, the others hidden); null when none is.
    StatusPill* connectionPill() const;
    StatusPill* projectPill() const { return m_projectPill; }
    StatusPill* schemaPill() const { return m_schemaPill; }
    // "No pending local changes" or "Local changes pending", whichever is shown.
    StatusPill* pendingPill() const;
    StatusPill* syncingPill() const { return m_syncingPill; }
    QToolButton* copyPharmacyIdButton() const { return m_copyButton; }
    QLabel* statusMessageLabel() const { return m_statusMessage; }
    // Shown while a long exchange (a first upload, a long pull) runs.
    CloudProgressRow* progressRow() const { return m_progress; }
    // The detail rows on screen, top to bottom, as (label, value) read from their widgets.
    std::vector<std::pair<QString, QString>> shownDetails() const;

private:
    struct DetailRow {
        QWidget* row = nullptr;
        QLabel* label = nullptr;
        MonoText* value = nullptr;
    };

    DetailRow addDetailRow(const QString& label, const QString& objectName, QWidget* trailing = nullptr);
    void showRow(const DetailRow& row, const std::optional<QString>& value);
    void checkCloud();
    void pushSnapshot();
    void pullSnapshot();
    void copyPharmacyId();
    // True while the toast of a finished action still has a place to appear.
    bool onScreen() const;

    AppState& m_state;
    AppButton* m_checkButton;
    AppButton* m_pushButton;
    AppButton* m_pullButton;
    // Indexed by CloudConnectionState. A pill's icon is fixed when it is made, so each state that
    // draws another icon has its own pill.
    std::array<StatusPill*, 4> m_connectionPills;
    StatusPill* m_projectPill;
    StatusPill* m_schemaPill;
    StatusPill* m_cleanPill;
    StatusPill* m_pendingPill;
    StatusPill* m_syncingPill;
    QToolButton* m_copyButton;
    QWidget* m_details;
    std::vector<DetailRow> m_rows;
    DetailRow m_urlRow;
    DetailRow m_pharmacyRow;
    DetailRow m_accountRow;
    DetailRow m_deviceRow;
    DetailRow m_revisionRow;
    DetailRow m_protocolRow;
    DetailRow m_pendingChangesRow;
    DetailRow m_lastSequenceRow;
    DetailRow m_dirtyRow;
    DetailRow m_lastPushedRow;
    DetailRow m_lastPulledRow;
    DetailRow m_autoSyncRow;
    DetailRow m_lastCheckedRow;
    DetailRow m_lastPushRow;
    DetailRow m_lastPullRow;
    DetailRow m_lastMergeRow;
    QLabel* m_statusMessage;
    CloudProgressRow* m_progress;
};

} // namespace tallymed
