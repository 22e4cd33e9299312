#pragma once

#include <QAbstractButton>

namespace tallymed {

// One entry of the reports rail, 44 high: an 18 px icon before the title. The selected entry is
// tinted, with its icon and title in the primary colour and the title bold; the others are muted.
class ReportRailEntry : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int entryHeight = 44;

    ReportRailEntry(const QString& title, const QString& iconName, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_iconName;
    bool m_selected = false;
    bool m_hovered = false;
};

} // namespace tallymed
