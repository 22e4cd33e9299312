#pragma once

#include "app/cloud/cloud_records.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QListWidget;

namespace tallymed {

class AppButton;

// "Choose Pharmacy": one row per membership of the cloud account, in the account's order, each
// with the pharmacy's name and "{role} • {pharmacy id}" under it on one line (cut with an
// ellipsis). A click on a row, or Enter on the row chosen with the arrow keys, answers its
// pharmacy id; "Cancel", Escape or closing the window answer none.
class CloudPharmacyDialog : public QDialog {
    Q_OBJECT

public:
    // The id of each row is kept under this item role.
    static constexpr int pharmacyIdRole = Qt::UserRole + 1;
    static constexpr int subtitleRole = Qt::UserRole + 2;

    explicit CloudPharmacyDialog(const std::vector<CloudPharmacyMembership>& memberships, QWidget* parent = nullptr);

    // The pharmacy id of the row chosen, once the dialog has been answered with one.
    const std::optional<std::string>& chosenPharmacyId() const { return m_chosen; }
    QListWidget* listWidget() const { return m_list; }
    AppButton* cancelButton() const { return m_cancel; }

    // The line under a pharmacy's name.
    static QString subtitleFor(const CloudPharmacyMembership& membership);

private:
    void choose(int row);

    QListWidget* m_list;
    AppButton* m_cancel;
    std::optional<std::string> m_chosen;
};

// Opens "Choose Pharmacy" over `context`'s window without blocking and returns it; `done` runs
// once, when it is answered, with the chosen pharmacy id or none. The dialog deletes itself
// afterwards; when `context` goes first, the dialog goes with it and `done` never runs.
CloudPharmacyDialog* chooseCloudPharmacy(QWidget* context, const std::vector<CloudPharmacyMembership>& memberships,
                                         std::function<void(std::optional<std::string>)> done);

} // namespace tallymed
