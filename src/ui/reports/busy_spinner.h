#pragma once

#include <QWidget>

class QPainter;
class QRectF;
class QTimer;

namespace tallymed {

// Paints a progress arc (three quarters of a circle in the secondary colour) turned by `angle`
// degrees, centred in `rect`.
void paintSpinner(QPainter& painter, const QRectF& rect, int angle);

// A small indeterminate progress spinner that turns while it is visible.
class BusySpinner : public QWidget {
    Q_OBJECT

public:
    explicit BusySpinner(int side = 28, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_angle = 0;
};

} // namespace tallymed
