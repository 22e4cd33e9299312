#pragma once

#include "ui/kit/surface_panel.h"

#include <QString>

namespace tallymed {

struct Pharmacy;

// The 80 mm paper of a refund receipt or a cash-up report as the screen shows it: the receipt's
// monospaced look (brand, pharmacy header, dashed rules, label and value rows), built row by row
// in the order the printed document has them.
class SlipPaper : public SurfacePanel {
    Q_OBJECT

public:
    static constexpr int paperWidth = 300;

    explicit SlipPaper(QWidget* parent = nullptr);

    void addPharmacyHeader(const Pharmacy& pharmacy);
    void addCentred(const QString& text, bool strong = false, const QString& objectName = QString());
    void addText(const QString& text);
    void addRow(const QString& label, const QString& value, bool strong = false);
    void addRule();
};

} // namespace tallymed
