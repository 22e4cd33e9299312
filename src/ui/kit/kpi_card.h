#pragma once

#include "ui/kit/status_tone.h"
#include "ui/kit/surface_panel.h"

class QLabel;

namespace tallymed {

// A key-figure card: a SurfacePanel with the icon on a small square tinted in the tone's colours,
// then the label, the value in the key-figure style (shrunk to fit the card's width, never cut)
// and the caption; the optional extra block sits at the bottom.
class KpiCard : public SurfacePanel {
    Q_OBJECT

public:
    KpiCard(const QString& label, const QString& value, const QString& caption, const QString& iconName,
            StatusTone tone, QWidget* extra = nullptr, QWidget* parent = nullptr);

    void setValue(const QString& value);
    QString value() const;
    void setCaption(const QString& caption);
    void setTone(StatusTone tone);
    // The pixel size the value is drawn at after shrinking to fit.
    int valuePixelSize() const;

private:
    class IconSquare;
    class FittedValue;

    IconSquare* m_icon;
    QLabel* m_label;
    FittedValue* m_value;
    QLabel* m_caption;
};

} // namespace tallymed
