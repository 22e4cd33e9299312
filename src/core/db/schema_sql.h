/*
 * Holds the text of the database schema as raw string constants: each table body is turned into a
 * statement by its caller, which prefixes "CREATE TABLE " or "CREATE TABLE IF NOT EXISTS ". The
 * same bodies serve a new file, created whole from `tables` and `indexes`, and the upgrade steps,
 * which reuse single bodies and the `refundAndCashUpIndexes` list. In `tables`, each table comes
 * after every table its foreign keys name. Ids and timestamps are stored as TEXT throughout.
 */
#pragma once

// The schema: each table's name and body (run as "CREATE TABLE " + body) in creation
// order, then the indexes in order.
namespace tallymed::schema {

// The root of every other table: each table except app_settings carries a pharmacy_id that refers
// here. receipt_prefix holds the value derived by receiptPrefixForName.
inline constexpr const char* pharmacies = R"(pharmacies (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  address TEXT,
  phone TEXT,
  tin TEXT,
  vat_number TEXT,
  license_number TEXT,
  receipt_prefix TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
))";

// A NULL or blank permissions_json is read as the role's current preset; the version-5 step skips
// such rows. password_hash_version defaults to 1 for migrated rows, while first-run setup writes
// 2.
inline constexpr const char* users = R"(users (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  name TEXT NOT NULL,
  username TEXT NOT NULL,
  password_hash TEXT,
  password_salt TEXT,
  password_hash_version INTEGER NOT NULL DEFAULT 1,
  role TEXT NOT NULL DEFAULT 'admin',
  permissions_json TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  last_login_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id)
))";

// One row per key. The keys are the texts in SettingKey, and some of them never leave this
// workstation.
inline constexpr const char* appSettings = R"(app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
))";

// deleted_at is nullable and is not set when a row is created.
inline constexpr const char* suppliers = R"(suppliers (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  name TEXT NOT NULL,
  phone TEXT,
  email TEXT,
  address TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id)
))";

// requires_prescription, vat_applicable and is_active are 0/1 integers.
inline constexpr const char* products = R"(products (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  name TEXT NOT NULL,
  generic_name TEXT,
  sku TEXT,
  barcode TEXT,
  category TEXT,
  unit_of_measure TEXT NOT NULL DEFAULT 'unit',
  reorder_level INTEGER NOT NULL DEFAULT 0,
  default_selling_price REAL NOT NULL DEFAULT 0,
  requires_prescription INTEGER NOT NULL DEFAULT 0,
  vat_applicable INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id)
))";

// This body also serves the version-2 rebuild that made cost_price nullable. That rebuild copies
// exactly these fifteen columns by name, so a column added here must also be added to its INSERT.
// quantity_remaining is the count a sale takes units from.
inline constexpr const char* stockBatches = R"(stock_batches (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  batch_number TEXT,
  expiry_date TEXT,
  cost_price REAL,
  selling_price REAL NOT NULL,
  quantity_received INTEGER NOT NULL,
  quantity_remaining INTEGER NOT NULL,
  supplier_id TEXT,
  received_at TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id),
  FOREIGN KEY (product_id) REFERENCES products(id),
  FOREIGN KEY (supplier_id) REFERENCES suppliers(id)
))";

// Each movement names exactly one batch (batch_id is NOT NULL). created_by must be an existing
// user.
inline constexpr const char* stockMovements = R"(stock_movements (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  batch_id TEXT NOT NULL,
  movement_type TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  reference_id TEXT,
  reference_type TEXT,
  notes TEXT,
  created_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id),
  FOREIGN KEY (product_id) REFERENCES products(id),
  FOREIGN KEY (batch_id) REFERENCES stock_batches(id),
  FOREIGN KEY (created_by) REFERENCES users(id)
))";

// receipt_number is not UNIQUE: its uniqueness per pharmacy rests on the lookup through
// idx_sales_receipt_number. payment_method keeps the text name. payment_method_code was added in
// version 3 and backfilled from that name.
inline constexpr const char* sales = R"(sales (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  receipt_number TEXT NOT NULL,
  sale_date TEXT NOT NULL,
  subtotal REAL NOT NULL,
  discount REAL NOT NULL DEFAULT 0,
  tax REAL NOT NULL DEFAULT 0,
  total REAL NOT NULL,
  payment_method TEXT NOT NULL,
  payment_method_code TEXT,
  payment_reference TEXT,
  amount_paid REAL NOT NULL,
  change_due REAL NOT NULL DEFAULT 0,
  cashier_id TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'completed',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id),
  FOREIGN KEY (cashier_id) REFERENCES users(id)
))";

// The composite key (pharmacy_id, code) is what the seeding's ON CONFLICT clause relies on to
// leave existing methods untouched.
inline constexpr const char* paymentMethods = R"(payment_methods (
  code TEXT NOT NULL,
  pharmacy_id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  requires_reference INTEGER NOT NULL DEFAULT 0,
  asset_path TEXT,
  brand_color INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (pharmacy_id, code),
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id)
))";

// actor_id may be NULL, and details is free text.
inline constexpr const char* auditEvents = R"(audit_events (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  actor_id TEXT,
  event_type TEXT NOT NULL,
  details TEXT,
  created_at TEXT NOT NULL,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id),
  FOREIGN KEY (actor_id) REFERENCES users(id)
))";

// A line names a single batch_id, so its quantity and unit_price belong to that one batch.
inline constexpr const char* saleItems = R"(sale_items (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  batch_id TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  unit_price REAL NOT NULL,
  line_total REAL NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id),
  FOREIGN KEY (sale_id) REFERENCES sales(id),
  FOREIGN KEY (product_id) REFERENCES products(id),
  FOREIGN KEY (batch_id) REFERENCES stock_batches(id)
))";

// returned_to_stock defaults to 1. device_code is required, unlike on sales.
inline constexpr const char* refunds = R"(refunds (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  refund_number TEXT NOT NULL,
  refund_date TEXT NOT NULL,
  total REAL NOT NULL,
  payment_method TEXT NOT NULL,
  payment_method_code TEXT,
  reason TEXT NOT NULL,
  note TEXT,
  returned_to_stock INTEGER NOT NULL DEFAULT 1,
  device_code TEXT NOT NULL,
  cashier_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id),
  FOREIGN KEY (sale_id) REFERENCES sales(id),
  FOREIGN KEY (cashier_id) REFERENCES users(id)
))";

// Points at the sale_items row being returned, not only at the product, so refunded quantities can
// be matched per line.
inline constexpr const char* refundItems = R"(refund_items (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  refund_id TEXT NOT NULL,
  sale_item_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  batch_id TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  unit_price REAL NOT NULL,
  line_total REAL NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id),
  FOREIGN KEY (refund_id) REFERENCES refunds(id),
  FOREIGN KEY (sale_item_id) REFERENCES sale_items(id),
  FOREIGN KEY (product_id) REFERENCES products(id),
  FOREIGN KEY (batch_id) REFERENCES stock_batches(id)
))";

// Looked up by pharmacy, device and business day through idx_cash_floats_day. Nothing in the
// schema stops two rows for the same day.
inline constexpr const char* cashFloats = R"(cash_floats (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  device_code TEXT NOT NULL,
  business_day TEXT NOT NULL,
  amount REAL NOT NULL,
  entered_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id),
  FOREIGN KEY (entered_by) REFERENCES users(id)
))";

// figures_json holds the day's figures as JSON next to the columns kept for direct queries. Like
// cash_floats, this table has no uniqueness on the day.
inline constexpr const char* dayClosings = R"(day_closings (
  id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  device_code TEXT NOT NULL,
  business_day TEXT NOT NULL,
  opening_float REAL NOT NULL,
  expected_cash REAL NOT NULL,
  counted_cash REAL NOT NULL,
  over_short REAL NOT NULL,
  net_total REAL NOT NULL,
  figures_json TEXT NOT NULL,
  closed_by TEXT NOT NULL,
  closed_at TEXT NOT NULL,
  FOREIGN KEY (pharmacy_id) REFERENCES pharmacies(id),
  FOREIGN KEY (closed_by) REFERENCES users(id)
))";

// What a sale's receipt said about the pharmacy on the day of the sale (name and contact lines),
// so a reprint shows the phone number the customer was given then, not today's. One row per sale
// written by this workstation; a sale without one (older sales, sales merged from another
// workstation) prints the pharmacy as it is now. No foreign keys: a cloud snapshot replaces the
// sales whole, with the same ids, and does not carry these rows.
inline constexpr const char* saleReceiptHeaders = R"(sale_receipt_headers (
  sale_id TEXT PRIMARY KEY,
  pharmacy_id TEXT NOT NULL,
  pharmacy_name TEXT NOT NULL,
  address TEXT,
  phone TEXT,
  tin TEXT,
  vat_number TEXT,
  license_number TEXT,
  created_at TEXT NOT NULL
))";

// The order used by createSchema. A new table is added both here and to an upgrade step, or old
// files never get it.
inline constexpr const char* tables[] = {pharmacies, users,  appSettings,    suppliers,   products, stockBatches,
                                         stockMovements, sales, paymentMethods, auditEvents, saleItems,
                                         refunds, refundItems, cashFloats, dayClosings,
                                         saleReceiptHeaders};

// The indexes of the refunds and the day's cash-up; the version-5 upgrade creates them too.
inline constexpr const char* refundsSaleIndex = "CREATE INDEX IF NOT EXISTS idx_refunds_sale ON refunds(pharmacy_id, sale_id)";
// Each of these uses IF NOT EXISTS, so both a new file and the version-5 upgrade can run it.
inline constexpr const char* refundsDateIndex = "CREATE INDEX IF NOT EXISTS idx_refunds_date ON refunds(pharmacy_id, refund_date)";
// Finds a refund's lines.
inline constexpr const char* refundItemsRefundIndex = "CREATE INDEX IF NOT EXISTS idx_refund_items_refund ON refund_items(pharmacy_id, refund_id)";
// Finds the refunds already made against one sale line.
inline constexpr const char* refundItemsSaleItemIndex = "CREATE INDEX IF NOT EXISTS idx_refund_items_sale_item ON refund_items(pharmacy_id, sale_item_id)";
// The day's opening float per workstation.
inline constexpr const char* cashFloatsDayIndex = "CREATE INDEX IF NOT EXISTS idx_cash_floats_day ON cash_floats(pharmacy_id, device_code, business_day)";
// The day's closing per workstation.
inline constexpr const char* dayClosingsDayIndex = "CREATE INDEX IF NOT EXISTS idx_day_closings_day ON day_closings(pharmacy_id, device_code, business_day)";
// A sale's receipt number is checked unused before it is given and looked up for a reprint or a
// refund: one index step each, however many sales the years have added.
inline constexpr const char* saleReceiptNumberIndex =
    "CREATE INDEX IF NOT EXISTS idx_sales_receipt_number ON sales(pharmacy_id, receipt_number)";

// Run only by createSchema on a new file. The first eight entries have no IF NOT EXISTS, so
// running this list on a file that already has them fails.
inline constexpr const char* indexes[] = {
    "CREATE INDEX idx_products_barcode ON products(pharmacy_id, barcode)",
    "CREATE INDEX idx_products_name ON products(pharmacy_id, name)",
    "CREATE INDEX idx_stock_batches_product_expiry ON stock_batches(pharmacy_id, product_id, expiry_date, "
    "received_at)",
    "CREATE INDEX idx_sales_date ON sales(pharmacy_id, sale_date)",
    "CREATE INDEX idx_sale_items_sale ON sale_items(pharmacy_id, sale_id)",
    "CREATE INDEX idx_stock_movements_product_created ON stock_movements(pharmacy_id, product_id, created_at)",
    "CREATE INDEX idx_users_pharmacy_username ON users(pharmacy_id, username)",
    "CREATE INDEX idx_audit_events_created ON audit_events(pharmacy_id, created_at)",
    refundsSaleIndex,
    refundsDateIndex,
    refundItemsRefundIndex,
    refundItemsSaleItemIndex,
    cashFloatsDayIndex,
    dayClosingsDayIndex,
    saleReceiptNumberIndex,
};

// The version-5 step runs this list. The receipt-number index is absent from it because
// addSaleReceiptNumberIndex creates that index separately.
inline constexpr const char* refundAndCashUpIndexes[] = {refundsSaleIndex, refundsDateIndex, refundItemsRefundIndex, refundItemsSaleItemIndex, cashFloatsDayIndex, dayClosingsDayIndex};

} // namespace tallymed::schema
