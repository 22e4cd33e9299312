/*
 * Fills an empty store with a seeded demo pharmacy: an administrator, suppliers, a product
 * catalogue and received stock batches spread over a chosen stretch of history. Every random
 * choice comes from one `Random` seeded from the options, so the same seed and `asOf` give the
 * same data. The store's clock is swapped for a `ManualClock` that is moved forward before each
 * write, which places the stored times in the past. `DistinctTimes` sets keep the instants used
 * for products, batches and audit events apart, because the ids made from those instants must not
 * collide.
 */
#include "generator.h"

#include "demo_support.h"

#include "../util/dates.h"
#include "../util/errors.h"
#include "../util/ids.h"
#include "../util/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <vector>

namespace tallymed::demo {

namespace {

using detail::ClockSwap;
using detail::Random;

// How a variant's form is classed; the class decides its unit of measure, pack-size suffix, base
// price range and receipt quantity range.
enum class FormKind { solid, liquid, topical, injection, drops, inhaler };

struct Variant {
    const char* strength;
    const char* form;
};

// One generic drug and the strengths and forms it is sold in; `prescription` becomes the product's
// `requiresPrescription`.
struct Generic {
    const char* name;
    const char* category;
    bool prescription;
    std::vector<Variant> variants;
};

// Built once, on the first call. A product picks a generic uniformly and then one of its variants
// uniformly, so a generic with a single variant gets that variant on every pick.
const std::vector<Generic>& generics() {
    static const std::vector<Generic> list = {
        {"Paracetamol", "Analgesics", false, {{"500mg", "Tablets"}, {"1g", "Tablets"}, {"120mg/5ml", "Syrup"}}},
        {"Ibuprofen", "Analgesics", false, {{"200mg", "Tablets"}, {"400mg", "Tablets"}, {"100mg/5ml", "Suspension"}}},
        {"Diclofenac Sodium", "Analgesics", false, {{"50mg", "Tablets"}, {"75mg", "Tablets"}, {"1%", "Gel"}}},
        {"Aspirin", "Analgesics", false, {{"75mg", "Tablets"}, {"300mg", "Tablets"}}},
        {"Naproxen", "Analgesics", true, {{"250mg", "Tablets"}, {"500mg", "Tablets"}}},
        {"Tramadol", "Analgesics", true, {{"50mg", "Capsules"}}},
        {"Amoxicillin", "Antibiotics", true, {{"250mg", "Capsules"}, {"500mg", "Capsules"}, {"125mg/5ml", "Suspension"}}},
        {"Amoxicillin + Clavulanic Acid", "Antibiotics", true,
         {{"625mg", "Tablets"}, {"1g", "Tablets"}, {"228mg/5ml", "Suspension"}}},
        {"Ciprofloxacin", "Antibiotics", true, {{"250mg", "Tablets"}, {"500mg", "Tablets"}}},
        {"Metronidazole", "Antibiotics", true, {{"200mg", "Tablets"}, {"400mg", "Tablets"}, {"200mg/5ml", "Suspension"}}},
        {"Azithromycin", "Antibiotics", true, {{"250mg", "Tablets"}, {"500mg", "Tablets"}, {"200mg/5ml", "Suspension"}}},
        {"Doxycycline", "Antibiotics", true, {{"100mg", "Capsules"}}},
        {"Cefuroxime", "Antibiotics", true, {{"250mg", "Tablets"}, {"500mg", "Tablets"}}},
        {"Erythromycin", "Antibiotics", true, {{"250mg", "Tablets"}, {"500mg", "Tablets"}}},
        {"Flucloxacillin", "Antibiotics", true, {{"250mg", "Capsules"}, {"500mg", "Capsules"}}},
        {"Co-trimoxazole", "Antibiotics", true, {{"480mg", "Tablets"}, {"960mg", "Tablets"}, {"240mg/5ml", "Suspension"}}},
        {"Ceftriaxone", "Antibiotics", true, {{"1g", "Injection"}}},
        {"Gentamicin", "Antibiotics", true, {{"80mg/2ml", "Injection"}, {"0.3%", "Eye Drops"}}},
        {"Nitrofurantoin", "Antibiotics", true, {{"100mg", "Capsules"}}},
        {"Artemether + Lumefantrine", "Antimalarials", false,
         {{"20/120mg", "Tablets"}, {"80/480mg", "Tablets"}, {"15/90mg/5ml", "Suspension"}}},
        {"Artesunate + Amodiaquine", "Antimalarials", false, {{"50/135mg", "Tablets"}, {"100/270mg", "Tablets"}}},
        {"Dihydroartemisinin + Piperaquine", "Antimalarials", false, {{"40/320mg", "Tablets"}}},
        {"Quinine", "Antimalarials", true, {{"300mg", "Tablets"}, {"300mg/ml", "Injection"}}},
        {"Sulfadoxine + Pyrimethamine", "Antimalarials", false, {{"500/25mg", "Tablets"}}},
        {"Amlodipine", "Antihypertensives", true, {{"5mg", "Tablets"}, {"10mg", "Tablets"}}},
        {"Lisinopril", "Antihypertensives", true, {{"5mg", "Tablets"}, {"10mg", "Tablets"}, {"20mg", "Tablets"}}},
        {"Losartan", "Antihypertensives", true, {{"50mg", "Tablets"}, {"100mg", "Tablets"}}},
        {"Nifedipine", "Antihypertensives", true, {{"20mg", "Tablets"}, {"30mg", "Tablets"}}},
        {"Hydrochlorothiazide", "Antihypertensives", true, {{"25mg", "Tablets"}}},
        {"Atenolol", "Antihypertensives", true, {{"50mg", "Tablets"}, {"100mg", "Tablets"}}},
        {"Methyldopa", "Antihypertensives", true, {{"250mg", "Tablets"}}},
        {"Metformin", "Antidiabetics", true, {{"500mg", "Tablets"}, {"850mg", "Tablets"}, {"1g", "Tablets"}}},
        {"Glibenclamide", "Antidiabetics", true, {{"5mg", "Tablets"}}},
        {"Gliclazide", "Antidiabetics", true, {{"80mg", "Tablets"}}},
        {"Soluble Insulin", "Antidiabetics", true, {{"100IU/ml", "Injection"}}},
        {"Cetirizine", "Antihistamines", false, {{"10mg", "Tablets"}, {"5mg/5ml", "Syrup"}}},
        {"Loratadine", "Antihistamines", false, {{"10mg", "Tablets"}, {"5mg/5ml", "Syrup"}}},
        {"Chlorphenamine", "Antihistamines", false, {{"4mg", "Tablets"}, {"2mg/5ml", "Syrup"}}},
        {"Promethazine", "Antihistamines", false, {{"25mg", "Tablets"}, {"5mg/5ml", "Syrup"}}},
        {"Dextromethorphan", "Cough & Cold", false, {{"15mg/5ml", "Syrup"}}},
        {"Guaifenesin", "Cough & Cold", false, {{"100mg/5ml", "Syrup"}}},
        {"Carbocisteine", "Cough & Cold", false, {{"250mg/5ml", "Syrup"}, {"375mg", "Capsules"}}},
        {"Bromhexine", "Cough & Cold", false, {{"8mg", "Tablets"}, {"4mg/5ml", "Syrup"}}},
        {"Pseudoephedrine", "Cough & Cold", false, {{"60mg", "Tablets"}}},
        {"Omeprazole", "Gastrointestinal", false, {{"20mg", "Capsules"}, {"40mg", "Capsules"}}},
        {"Esomeprazole", "Gastrointestinal", true, {{"20mg", "Tablets"}, {"40mg", "Tablets"}}},
        {"Magnesium Trisilicate", "Gastrointestinal", false, {{"250mg", "Tablets"}, {"Compound", "Suspension"}}},
        {"Loperamide", "Gastrointestinal", false, {{"2mg", "Capsules"}}},
        {"Oral Rehydration Salts", "Gastrointestinal", false, {{"20.5g", "Sachets"}}},
        {"Hyoscine Butylbromide", "Gastrointestinal", false, {{"10mg", "Tablets"}}},
        {"Metoclopramide", "Gastrointestinal", true, {{"10mg", "Tablets"}}},
        {"Bisacodyl", "Gastrointestinal", false, {{"5mg", "Tablets"}, {"10mg", "Suppositories"}}},
        {"Zinc Sulphate", "Gastrointestinal", false, {{"20mg", "Dispersible Tablets"}}},
        {"Vitamin C", "Vitamins & Supplements", false, {{"100mg", "Tablets"}, {"1000mg", "Effervescent Tablets"}}},
        {"Folic Acid", "Vitamins & Supplements", false, {{"5mg", "Tablets"}}},
        {"Ferrous Sulphate", "Vitamins & Supplements", false, {{"200mg", "Tablets"}}},
        {"Vitamin B Complex", "Vitamins & Supplements", false, {{"Forte", "Tablets"}, {"Forte", "Syrup"}}},
        {"Multivitamin", "Vitamins & Supplements", false, {{"Adult", "Tablets"}, {"Junior", "Syrup"}}},
        {"Calcium + Vitamin D3", "Vitamins & Supplements", false, {{"600mg/400IU", "Tablets"}}},
        {"Cod Liver Oil", "Vitamins & Supplements", false, {{"1000mg", "Capsules"}, {"Plain", "Oral Solution"}}},
        {"Hydrocortisone", "Dermatology", false, {{"1%", "Cream"}, {"1%", "Ointment"}}},
        {"Betamethasone", "Dermatology", true, {{"0.1%", "Cream"}, {"0.1%", "Ointment"}}},
        {"Calamine", "Dermatology", false, {{"15%", "Lotion"}}},
        {"Silver Sulfadiazine", "Dermatology", true, {{"1%", "Cream"}}},
        {"Clotrimazole", "Antifungals", false, {{"1%", "Cream"}, {"500mg", "Pessaries"}}},
        {"Miconazole", "Antifungals", false, {{"2%", "Cream"}, {"2%", "Oral Gel"}}},
        {"Fluconazole", "Antifungals", true, {{"50mg", "Capsules"}, {"150mg", "Capsules"}}},
        {"Griseofulvin", "Antifungals", true, {{"500mg", "Tablets"}}},
        {"Nystatin", "Antifungals", true, {{"100000IU/ml", "Oral Suspension"}}},
        {"Chloramphenicol", "Eye & Ear Care", true, {{"0.5%", "Eye Drops"}, {"1%", "Eye Ointment"}}},
        {"Ciprofloxacin Ophthalmic", "Eye & Ear Care", true, {{"0.3%", "Eye Drops"}}},
        {"Olive Oil", "Eye & Ear Care", false, {{"Pure", "Ear Drops"}}},
        {"Salbutamol", "Respiratory", true, {{"100mcg", "Inhaler"}, {"4mg", "Tablets"}, {"2mg/5ml", "Syrup"}}},
        {"Beclometasone", "Respiratory", true, {{"100mcg", "Inhaler"}}},
        {"Prednisolone", "Respiratory", true, {{"5mg", "Tablets"}}},
        {"Atorvastatin", "Cardiovascular", true, {{"10mg", "Tablets"}, {"20mg", "Tablets"}, {"40mg", "Tablets"}}},
        {"Simvastatin", "Cardiovascular", true, {{"20mg", "Tablets"}}},
        {"Clopidogrel", "Cardiovascular", true, {{"75mg", "Tablets"}}},
        {"Furosemide", "Cardiovascular", true, {{"40mg", "Tablets"}}},
        {"Levonorgestrel", "Contraceptives", false, {{"1.5mg", "Tablets"}}},
        {"Ethinylestradiol + Levonorgestrel", "Contraceptives", true, {{"30/150mcg", "Tablets"}}},
        {"Medroxyprogesterone", "Contraceptives", true, {{"150mg/ml", "Injection"}}},
        {"Albendazole", "Anthelmintics", false, {{"400mg", "Tablets"}, {"200mg/5ml", "Suspension"}}},
        {"Mebendazole", "Anthelmintics", false, {{"100mg", "Tablets"}, {"500mg", "Tablets"}}},
    };
    return list;
}

// A non-drug item; `priceLow` and `priceHigh` bound its drawn price, and `expires` is false for
// items whose batches mostly carry no expiry date.
struct RetailItem {
    const char* name;
    const char* category;
    const char* unit;
    double priceLow;
    double priceHigh;
    bool expires;
};

// Used for about one product in ten; see `planProduct`.
const RetailItem retailItems[] = {
    {"Cotton Wool 100g", "First Aid", "pack", 6, 15, false},
    {"Adhesive Plasters x100", "First Aid", "box", 8, 25, false},
    {"Crepe Bandage 10cm", "First Aid", "roll", 5, 14, false},
    {"Gauze Swabs 10x10cm x100", "First Aid", "pack", 12, 30, false},
    {"Surgical Spirit 200ml", "First Aid", "bottle", 10, 22, true},
    {"Hydrogen Peroxide 6% 200ml", "First Aid", "bottle", 8, 18, true},
    {"Povidone Iodine 10% 100ml", "First Aid", "bottle", 15, 35, true},
    {"Examination Gloves x100", "Medical Devices", "box", 35, 80, false},
    {"Digital Thermometer", "Medical Devices", "piece", 25, 70, false},
    {"Blood Pressure Monitor", "Medical Devices", "piece", 250, 480, false},
    {"Glucose Test Strips x50", "Medical Devices", "box", 90, 180, true},
    {"Syringes 5ml x100", "Medical Devices", "box", 40, 90, false},
    {"Face Masks x50", "Medical Devices", "box", 20, 45, false},
    {"Hand Sanitizer 500ml", "Personal Care", "bottle", 18, 40, true},
    {"Antiseptic Liquid 500ml", "Personal Care", "bottle", 25, 55, true},
    {"Toothpaste 100ml", "Personal Care", "tube", 8, 20, true},
    {"Petroleum Jelly 250ml", "Personal Care", "jar", 10, 25, false},
    {"Sunscreen SPF50 100ml", "Personal Care", "tube", 45, 120, true},
    {"Insect Repellent Lotion 100ml", "Personal Care", "bottle", 18, 40, true},
    {"Male Condoms x3", "Personal Care", "pack", 5, 12, true},
    {"Sanitary Pads x10", "Personal Care", "pack", 8, 18, false},
    {"Baby Diapers Size 3 x40", "Baby Care", "pack", 70, 140, false},
    {"Baby Wipes x80", "Baby Care", "pack", 15, 35, true},
    {"Infant Formula 400g", "Baby Care", "tin", 80, 170, true},
    {"Gripe Water 150ml", "Baby Care", "bottle", 15, 30, true},
    {"Baby Oil 200ml", "Baby Care", "bottle", 15, 35, false},
};

// Both this list and `brandSuffixes` have twelve entries, so in `brandName` each maker is tied to
// one suffix.
const char* const makers[] = {"Volta Labs",          "Harmattan Generics",     "Coastline Pharma",
                              "Savanna Healthcare",  "Meridian Drugs",         "Kente Pharmaceuticals",
                              "Atlantic Life Sciences", "Sahel Remedies",      "Greenbelt Pharma",
                              "Baobab Laboratories", "Equator Medics",         "Lagoon Pharmaceuticals"};
const char* const brandSuffixes[] = {"ex", "ol", "an", "ax", "in", "el", "on", "ix", "ene", "ivo", "amed", "ra"};
const char* const retailBrands[] = {"CarePlus", "Medisafe", "Everfresh", "PureLife", "Softy", "Vitalis", "Homecare"};

// Sixteen names; supplier 16 and later reuse them with a round number appended, as in
// `generatePharmacy`.
const char* const supplierNames[] = {
    "Volta Pharma Distributors", "Osu Medical Wholesale",     "Kumasi Drug House",       "Tema Healthcare Supplies",
    "Accra Generic Traders",      "Cape Coast Pharma Ltd",     "Ridge Medical Distributors", "Adum Pharmaceuticals",
    "Northern Star Drugs",        "Asante Medical Depot",      "Golden Coast Wholesale",  "Harmattan Health Supplies",
    "Lakeside Pharma",            "Sunyani Medical Traders",   "Greenfield Distributors", "Keta Lagoon Medicals"};
const char* const streets[] = {"Ring Road Central", "Liberation Road", "Spintex Road", "Kojo Thompson Road",
                               "Harper Road",       "Kwame Nkrumah Avenue", "High Street", "Market Street"};
const char* const cities[] = {"Accra", "Kumasi", "Tema", "Takoradi", "Cape Coast", "Tamale", "Ho", "Koforidua"};
const char* const phonePrefixes[] = {"024", "054", "055", "020", "050", "026", "030"};

// Only exact matches count, so any form not listed here (tablets, capsules, sachets, pessaries and
// the like) is classed as solid.
FormKind kindOf(std::string_view form) {
    if (form == "Syrup" || form == "Suspension" || form == "Oral Solution" || form == "Lotion" ||
        form == "Oral Suspension") {
        return FormKind::liquid;
    }
    if (form == "Cream" || form == "Ointment" || form == "Gel" || form == "Oral Gel" || form == "Eye Ointment") {
        return FormKind::topical;
    }
    if (form == "Injection") {
        return FormKind::injection;
    }
    if (form == "Eye Drops" || form == "Ear Drops") {
        return FormKind::drops;
    }
    if (form == "Inhaler") {
        return FormKind::inhaler;
    }
    return FormKind::solid;
}

// Drops share the liquid unit; solid falls through the switch to "pack".
const char* unitOf(FormKind kind) {
    switch (kind) {
    case FormKind::liquid:
    case FormKind::drops:
        return "bottle";
    case FormKind::topical:
        return "tube";
    case FormKind::injection:
        return "vial";
    case FormKind::inhaler:
        return "inhaler";
    case FormKind::solid:
        break;
    }
    return "pack";
}

// Drops always get a fixed 10ml and draw no random number, and injections and inhalers get no
// suffix. Changing which kinds draw here shifts every later random value for a seed.
std::string packSuffix(FormKind kind, Random& rng) {
    static const int solidPacks[] = {10, 14, 20, 21, 28, 30, 56, 100};
    static const int bottles[] = {60, 100, 125, 200};
    static const int tubes[] = {15, 20, 30};
    switch (kind) {
    case FormKind::solid:
        return " x" + std::to_string(rng.pick(solidPacks));
    case FormKind::liquid:
        return " " + std::to_string(rng.pick(bottles)) + "ml";
    case FormKind::topical:
        return " " + std::to_string(rng.pick(tubes)) + "g";
    case FormKind::drops:
        return " 10ml";
    case FormKind::injection:
    case FormKind::inhaler:
        break;
    }
    return {};
}

// Each kind has its own range before rounding; the final return is reached only for a value
// outside the enum.
double basePrice(FormKind kind, Random& rng) {
    switch (kind) {
    case FormKind::solid:
        return rng.range(4, 60);
    case FormKind::liquid:
        return rng.range(12, 75);
    case FormKind::topical:
        return rng.range(8, 55);
    case FormKind::injection:
        return rng.range(10, 140);
    case FormKind::drops:
        return rng.range(10, 45);
    case FormKind::inhaler:
        return rng.range(45, 160);
    }
    return 10;
}

// Rounds to the nearest half unit and never goes below 0.5: 7.3 becomes 7.5, and 0.1 becomes 0.5.
double toHalfCedi(double amount) { return std::max(0.5, std::round(amount * 2.0) / 2.0); }
// Rounds to two decimals, for example 3.14159 becomes 3.14.
double toPesewas(double amount) { return std::round(amount * 100.0) / 100.0; }

// A brand name that reads like one: the generic's first letters and a suffix fixed by the maker.
std::string brandName(const std::string& generic, std::size_t makerIndex) {
    // Takes letters from the start of the generic's name and stops at the first non-letter, so
    // "Co-trimoxazole" gives the stem "Co".
    std::string stem;
    for (char c : generic) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            stem += c;
        } else {
            break;
        }
        // The stem is 4 letters for even maker indexes and 5 for odd ones: "Paracetamol" gives
        // "Para" for maker 2 and "Parac" for maker 3.
        if (stem.size() >= 4 + makerIndex % 2) {
            break;
        }
    }
    // With maker 3 the suffix is "ax", so "Paracetamol" becomes "Paracax".
    return stem + brandSuffixes[makerIndex % std::size(brandSuffixes)];
}

// Keeps the first three letters in upper case and skips spaces and symbols: "Cough & Cold" gives
// "COU" and "Eye & Ear Care" gives "EYE". A category with fewer letters gives a shorter prefix.
std::string skuPrefix(const std::string& category) {
    std::string prefix;
    for (char c : category) {
        if (c >= 'A' && c <= 'Z') {
            prefix += c;
        } else if (c >= 'a' && c <= 'z') {
            prefix += static_cast<char>(c - 'a' + 'A');
        }
        if (prefix.size() == 3) {
            break;
        }
    }
    return prefix;
}

// Left-pads with zeros to `width` but never truncates: `digitsOf(42, 3)` is "042" and
// `digitsOf(1234567, 6)` keeps all seven digits.
std::string digitsOf(std::uint64_t value, int width) {
    std::string s = std::to_string(value);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') + s;
}

// Product i's barcode: the GS1 prefix of Ghana (603), nine digits that are distinct for every
// i below 10^9 (an odd multiplier not divisible by 5 permutes them), and the check digit.
std::string barcodeFor(std::uint64_t index, std::uint64_t seed) {
    // `checkOptions` caps the index at one million, so the product fits easily in 64 bits before
    // the modulo. Adding the seed shifts the whole sequence, which keeps codes distinct within one
    // seed.
    const std::uint64_t body = (index * 387420489ull + seed % 1000000000ull) % 1000000000ull;
    const std::string twelve = "603" + digitsOf(body, 9);
    // Index 0 with seed 0 gives body 000000000 and the twelve digits "603000000000"; the weighted
    // sum is 6 + 3 = 9, so the check digit is 1.
    return twelve + ean13CheckDigit(twelve);
}

// Distinct instants for ids made from the time: a batch's id (and its movement's, one microsecond
// later) and its audit event's id (the time plus the hash of its details) must not meet another's.
class DistinctTimes {
public:
    // Moves forward one microsecond at a time until it reaches an instant this set has not handed
    // out, then records it.
    TimePoint take(TimePoint t) {
        while (!m_used.insert(t.time_since_epoch().count()).second) {
            t += std::chrono::microseconds{1};
        }
        return t;
    }
    // Used in pairs with `add` where two instants must be reserved together, for a batch and its
    // audit event.
    bool has(TimePoint t) const { return m_used.count(t.time_since_epoch().count()) > 0; }
    void add(TimePoint t) { m_used.insert(t.time_since_epoch().count()); }

private:
    // Holds tick counts since the epoch in the `TimePoint`'s own duration unit.
    std::unordered_set<std::int64_t> m_used;
};

// Gives a local time between 08:00:00 and 16:59:59.999999 on the given day, converted to a
// `TimePoint`.
TimePoint businessTime(const DateTime& day, Random& rng) {
    DateTime t = day.dateOnly();
    t.hour = rng.between(8, 16);
    t.minute = rng.between(0, 59);
    t.second = rng.between(0, 59);
    t.microsecond = rng.between(0, 999999);
    return fromLocal(t);
}

// Enforces the limits the generator depends on, for example that product indexes stay within the
// barcode scheme. The password length is counted in code points rather than bytes.
void checkOptions(const GeneratorOptions& o) {
    if (o.products < 0 || o.products > 1000000) {
        throw StateError("Choose between 0 and 1000000 products.");
    }
    if (o.batchesPerProduct < 0 || o.batchesPerProduct > 1000) {
        throw StateError("Choose between 0 and 1000 batches per product.");
    }
    if (o.suppliers < 0 || o.suppliers > 1000) {
        throw StateError("Choose between 0 and 1000 suppliers.");
    }
    if (o.historyMonths < 1 || o.historyMonths > 120) {
        throw StateError("Choose between 1 and 120 months of history.");
    }
    if (codePointCount(o.adminPassword) < 6) {
        throw StateError("Enter a password with at least 6 characters.");
    }
    if (isBlank(o.pharmacyName)) {
        throw StateError("Enter the pharmacy name.");
    }
}

// `kind` keeps its solid default for retail items, so their batch quantities use the solid range.
// `price` is the reference for receipt prices even when the product's default selling price is
// left at zero.
struct PlannedProduct {
    ProductInput input;
    FormKind kind = FormKind::solid;
    bool expires = true;
    double price = 0;
};

// Random values are drawn in a fixed order; adding, removing or reordering a draw here changes
// every product and batch that follows for the same seed.
PlannedProduct planProduct(std::uint64_t index, Random& rng, std::uint64_t seed) {
    PlannedProduct plan;
    ProductInput& p = plan.input;
    // Retail items are VAT-applicable and get no generic name or prescription flag; their kind
    // stays solid.
    if (rng.chance(0.1)) {
        const RetailItem& item = rng.pick(retailItems);
        p.name = std::string(rng.pick(retailBrands)) + " " + item.name;
        p.category = item.category;
        p.unitOfMeasure = item.unit;
        p.vatApplicable = true;
        plan.expires = item.expires;
        plan.price = toHalfCedi(rng.range(item.priceLow, item.priceHigh));
    } else {
        const Generic& g = rng.pick(generics());
        const Variant& v = rng.pick(g.variants);
        // A single index selects both the maker named in brackets and the brand suffix.
        const std::size_t maker = static_cast<std::size_t>(rng.next() % std::size(makers));
        plan.kind = kindOf(v.form);
        // For example " 500mg Tablets x28"; the pack suffix is drawn even when the brand name is
        // used.
        const std::string rest = std::string(" ") + v.strength + " " + v.form + packSuffix(plan.kind, rng);
        if (rng.chance(0.55)) {
            p.name = brandName(g.name, maker) + rest;
        } else {
            p.name = g.name + rest + " (" + makers[maker] + ")";
        }
        p.genericName = g.name;
        p.category = g.category;
        p.unitOfMeasure = unitOf(plan.kind);
        p.requiresPrescription = g.prescription;
        plan.price = toHalfCedi(basePrice(plan.kind, rng));
    }
    // The SKU number counts from 1, so the first analgesic in the plan is "ANA-000001".
    p.sku = skuPrefix(p.category) + "-" + digitsOf(index + 1, 6);
    p.barcode = barcodeFor(index, seed);
    static const int reorderLevels[] = {0, 0, 5, 10, 10, 20, 20, 30, 50, 100};
    p.reorderLevel = rng.pick(reorderLevels);
    // Some products start without a price, as a pharmacy that prices on first receipt does.
    p.defaultSellingPrice = rng.chance(0.4) ? 0.0 : plan.price;
    // About three percent of products are created inactive.
    p.isActive = !rng.chance(0.03);
    return plan;
}

} // namespace

// Gives weight 1 to even positions and 3 to odd ones, reads at most twelve characters and does not
// check that they are digits. The outer `% 10` turns a sum that is already a multiple of ten into
// '0' instead of ten.
char ean13CheckDigit(std::string_view twelveDigits) {
    int sum = 0;
    for (std::size_t i = 0; i < twelveDigits.size() && i < 12; ++i) {
        const int d = twelveDigits[i] - '0';
        sum += (i % 2 == 0) ? d : 3 * d;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Accepts only exactly thirteen ASCII digits whose last digit equals the check digit computed from
// the first twelve.
bool isValidEan13(std::string_view code) {
    if (code.size() != 13 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return ean13CheckDigit(code.substr(0, 12)) == code[12];
}

// Returns counts of what was written, with expired and expiring-soon batches judged against
// `asOf`'s local date.
GeneratorResult generatePharmacy(AppDatabase& db, const GeneratorOptions& options) {
    checkOptions(options);
    db.initialize();
    // Generation needs a fresh store; if a pharmacy or finished setup already exists, it stops
    // before anything is written.
    if (db.isSetupComplete() || db.loadPharmacy()) {
        throw StateError("This database is already set up; generate into a new one.");
    }
    const TimePoint asOf = options.asOf.value_or(db.clock().now());
    const DateTime today = toLocal(asOf).dateOnly();
    const std::string todayText = formatIsoDate(today);
    // The last date still counted as expiring soon, `expiringSoonDays` days after today, as an ISO
    // text compared with other ISO dates below.
    const std::string soonEndText =
        formatIsoDate(toLocal(fromLocal(today) + std::chrono::hours{24 * AppDatabase::expiringSoonDays}));
    // Months are taken as 30 days each, so 12 months puts the start 360 days before today.
    const DateTime historyStart = addDays(today, -options.historyMonths * 30);
    const DateTime yesterday = addDays(today, -1);

    Random rng(options.seed);
    // Starts at 08:00 two weeks before the history begins, ahead of every product and batch time.
    // `swap` is declared after `clock`, so it is destroyed first and puts the previous clock back
    // while `clock` still exists, even when an exception leaves the function.
    ManualClock clock(fromLocal(addDays(historyStart, -14)) + std::chrono::hours{8});
    ClockSwap swap(db, clock);
    DistinctTimes productTimes;
    DistinctTimes batchTimes;
    DistinctTimes auditTimes;
    GeneratorResult result;

    // All writes, from setup through the last batch, run inside this one transaction.
    db.transaction([&] {
        db.completeSetup(AdminSetupInput{"Administrator", "admin", options.adminPassword}, "T1",
                         PharmacySetupInput{options.pharmacyName, "14 Oxford Street, Osu, Accra", "0302 000 111",
                                            "C0001234567", "", "PC/RP/0001", ""});
        // The ids for every later write come from reading the pharmacy and current user back after
        // setup.
        const auto pharmacy = db.loadPharmacy();
        const auto admin = db.loadCurrentUser();
        if (!pharmacy || !admin) {
            throw StateError("The generated pharmacy could not be read back.");
        }
        result.pharmacyId = pharmacy->id;
        result.adminId = admin->id;

        std::vector<std::string> supplierIds;
        // Each supplier is stamped 2 to 40 minutes after the one before, on the clock's running
        // time.
        for (int i = 0; i < options.suppliers; ++i) {
            clock.advance(std::chrono::minutes{rng.between(2, 40)});
            const std::string base = supplierNames[static_cast<std::size_t>(i) % std::size(supplierNames)];
            // Suppliers past the sixteenth reuse a name with the round number added: supplier 16
            // gets the first name followed by " 2".
            const int round = i / static_cast<int>(std::size(supplierNames));
            const std::string name = round == 0 ? base : base + " " + std::to_string(round + 1);
            std::string slug;
            // Keeps only letters and digits, in lower case, so a name such as "Lakeside Pharma 2"
            // gives the mail domain "lakesidepharma2.example".
            for (char c : name) {
                if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                    slug += c;
                } else if (c >= 'A' && c <= 'Z') {
                    slug += static_cast<char>(c - 'A' + 'a');
                }
            }
            const std::string phone = std::string(rng.pick(phonePrefixes)) + " " + digitsOf(rng.next() % 1000, 3) +
                                      " " + digitsOf(rng.next() % 10000, 4);
            const std::string address = std::to_string(rng.between(1, 120)) + " " + rng.pick(streets) + ", " +
                                        rng.pick(cities);
            supplierIds.push_back(
                db.addSupplier(SupplierInput{name, phone, "orders@" + slug + ".example", address}, pharmacy->id));
        }
        result.suppliers = options.suppliers;

        // Products take their creation time directly; the clock is moved only for stock receipts.
        for (int i = 0; i < options.products; ++i) {
            const PlannedProduct plan = planProduct(static_cast<std::uint64_t>(i), rng, options.seed);
            // Catalogued in the two weeks before the history starts.
            const DateTime day = addDays(historyStart, -rng.between(1, 13));
            // The catalogue date is 1 to 13 days before the history start, during business hours,
            // bumped if that instant is already used.
            const TimePoint created = productTimes.take(businessTime(day, rng));
            const std::string productId = db.insertProduct(plan.input, created, pharmacy->id);
            ++result.products;

            for (int b = 0; b < options.batchesPerProduct; ++b) {
                StockReceiptInput receipt;
                receipt.productId = productId;
                // A receipt must come before yesterday; for batches that are expired or expiring
                // soon, it must also come at least 30 days before the expiry.
                DateTime lastReceiptDay = yesterday;
                const double r = rng.unit();
                // `r` is drawn on every pass, but the 70% no-expiry chance is drawn only for
                // non-expiring items. The other 30% of those items fall through and get an expiry
                // date like any other.
                if (!plan.expires && rng.chance(0.7)) {
                    receipt.expiryDate.reset();
                } else if (r < 0.07) {
                    receipt.expiryDate = addDays(today, -rng.between(1, 200));
                    lastReceiptDay = addDays(*receipt.expiryDate, -30);
                } else if (r < 0.16) {
                    // About 9% expire between today and the end of the expiring-soon window.
                    receipt.expiryDate = addDays(today, rng.between(0, AppDatabase::expiringSoonDays));
                    lastReceiptDay = std::min(yesterday, addDays(*receipt.expiryDate, -30));
                } else {
                    receipt.expiryDate = addDays(today, rng.between(AppDatabase::expiringSoonDays + 1, 1100));
                }
                // Clamped at zero: when the latest allowed receipt day falls before the history
                // start, the batch is received on the history start itself.
                const int span = std::max(0, daysBetween(historyStart, lastReceiptDay));
                const DateTime receivedDay = addDays(historyStart, rng.between(0, span));
                receipt.receivedAt = receivedDay.dateOnly();
                // About 5% of receipts are small top-ups of 1 to 8 units. Otherwise solids take 10
                // to 240 units and other kinds take 5 to 120.
                receipt.quantity = rng.chance(0.05)
                                       ? rng.between(1, 8)
                                       : (plan.kind == FormKind::solid ? rng.between(10, 240) : rng.between(5, 120));
                // Up to 12% above the planned price, rounded to half units. About 6% of batches
                // get no cost price, and the rest cost 55% to 80% of the selling price.
                receipt.sellingPrice = toHalfCedi(plan.price * rng.range(1.0, 1.12));
                if (!rng.chance(0.06)) {
                    receipt.costPrice = toPesewas(receipt.sellingPrice * rng.range(0.55, 0.8));
                }
                // About 90% of batches name a supplier, when any supplier exists.
                if (!supplierIds.empty() && rng.chance(0.9)) {
                    receipt.supplierId = rng.pick(supplierIds);
                }
                // About 4% of batches have no batch number. The rest get two letters, the
                // two-digit year and month received, a hyphen and three digits.
                if (!rng.chance(0.04)) {
                    std::string letters;
                    letters += static_cast<char>('A' + rng.between(0, 25));
                    letters += static_cast<char>('A' + rng.between(0, 25));
                    receipt.batchNumber = letters + digitsOf(static_cast<std::uint64_t>(receivedDay.year % 100), 2) +
                                          digitsOf(static_cast<std::uint64_t>(receivedDay.month), 2) + "-" +
                                          digitsOf(rng.next() % 1000, 3);
                }

                // The audit event's id is its time plus the hash of its details text, so that
                // offset is worked out here to reserve the audit instant together with the
                // batch's.
                const auto auditOffset = std::chrono::microseconds{
                    stableTextHash("Received " + std::to_string(receipt.quantity) + " units")};
                TimePoint at = businessTime(receivedDay, rng);
                // Steps forward one microsecond until both the batch instant and its audit instant
                // are free, then reserves both.
                while (batchTimes.has(at) || auditTimes.has(at + auditOffset)) {
                    at += std::chrono::microseconds{1};
                }
                batchTimes.add(at);
                auditTimes.add(at + auditOffset);
                // `receiveStock` reads the store's clock, so setting it here dates the batch and
                // its audit event at `at`.
                clock.set(at);
                db.receiveStock(admin->id, receipt, pharmacy->id);
                ++result.batches;
                if (receipt.expiryDate) {
                    const std::string expiry = formatIsoDate(*receipt.expiryDate);
                    // ISO date texts compare in date order: an expiry before today counts as
                    // expired, and one from today through the end of the soon window counts as
                    // expiring soon.
                    if (expiry < todayText) {
                        ++result.expiredBatches;
                    } else if (expiry <= soonEndText) {
                        ++result.expiringSoonBatches;
                    }
                }
            }
        }
    });
    return result;
}

} // namespace tallymed::demo
