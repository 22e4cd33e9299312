#pragma once

#include "permissions.h"

#include <string>
#include <vector>

namespace tallymed::DataAccess {

// Which keys let a user see a kind of figure. A section opens on its own keys (Reports on
// "reports.view" or "pos.viewSales", the dashboard always), but each report and card inside it
// shows only what the user's keys grant about the data it draws: a cashier who may look up sales
// does not thereby see the stock or the takings.

// Single sales and receipts: the sales history, today's sales, the recent sales.
inline std::vector<std::string> salesList() {
    return {AppPermission::reportsView, AppPermission::posViewSales};
}
// Takings added up: today's total, the daily sales chart.
inline std::vector<std::string> salesTotals() {
    return {AppPermission::reportsView};
}
// Quantities on hand, low stock and expiry: the stock reports, their cards and the stock alerts.
inline std::vector<std::string> stockFigures() {
    return {AppPermission::reportsView, AppPermission::inventoryView};
}
// The size of the catalog.
inline std::vector<std::string> catalogFigures() {
    return {AppPermission::reportsView, AppPermission::productsView};
}

} // namespace tallymed::DataAccess
