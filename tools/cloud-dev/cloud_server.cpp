/*
 * Serves an HTTP interface over httplib: password and refresh-token sign-in, a membership read
 * with per-account filtering, a health call, snapshot push and pull, and, unless snapshot-only,
 * change push and pull backed by `CloudStore`. Every guarded route first runs `intercept`, which
 * applies a queued override and then the API key check, then runs its handler, then logs itself.
 * The `/dev/v1` routes queue overrides, change the token lifetime, and read or clear the request
 * log. Overrides and the log are shared across request threads under `m_devMutex`. Routes are
 * registered in the constructor, so construction, `bind` and `run` must come in that order.
 */
#include "cloud_server.h"

#include "cloud_changes.h"

#include "core/crypto/crypto.h"

#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

namespace tallymed::clouddev {

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* jsonType = "application/json";

// Whole seconds since the epoch, used both to issue tokens and to verify them.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// UTC time with milliseconds, in the form YYYY-MM-DDTHH:MM:SS.mmmZ. The milliseconds are the total
// count modulo 1000; the thread-safe gmtime variants are used because requests run on several
// threads.
std::string isoUtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[40];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms));
    return out;
}

// Sets the status and a JSON body; every answer of the routes goes through here except the log
// listing and the membership lists.
void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), jsonType);
}

// Parsing never throws. Invalid JSON yields a discarded value that is not an object, so each
// caller's `is_object` check refuses it.
Json parseBody(const httplib::Request& req) { return Json::parse(req.body, nullptr, false); }

// "eq.value" filters of a REST read.
std::optional<std::string> eqFilter(const httplib::Request& req, const char* column) {
    if (!req.has_param(column)) {
        return std::nullopt;
    }
    const std::string value = req.get_param_value(column);
    // Only the "eq." form is honoured. For example, `status=eq.active` gives "active", while any
    // other operator counts as no filter at all.
    if (value.rfind("eq.", 0) != 0) {
        return std::nullopt;
    }
    return value.substr(3);
}

} // namespace

// An empty token secret falls back to the one the store holds.
CloudServer::CloudServer(CloudStore& store, std::string publishableKey, int tokenLifetimeSeconds,
                         std::string tokenSecret, bool snapshotOnly)
    : m_store(store), m_tokens(tokenSecret.empty() ? store.tokenSecret() : std::move(tokenSecret)),
      m_publishableKey(std::move(publishableKey)), m_tokenLifetime(tokenLifetimeSeconds), m_snapshotOnly(snapshotOnly) {
    routes();
}

// Port 0 lets the library choose a free port and returns what it reports. A fixed port returns
// itself on success and -1 on failure.
int CloudServer::bind(const std::string& host, int port) {
    if (port == 0) {
        return m_server.bind_to_any_port(host);
    }
    return m_server.bind_to_port(host, port) ? port : -1;
}

// Blocks, serving requests, until `stop` is called from another thread.
bool CloudServer::run() { return m_server.listen_after_bind(); }

void CloudServer::stop() { m_server.stop(); }

void CloudServer::routes() {
    // A route's request is logged before its answer leaves, so a client that reads the log right
    // after the answer finds it there; the server's own logger, which runs once the answer is
    // sent, covers the requests no route took.
    static thread_local bool loggedByRoute = false;
    // The flag is per thread because each request's handler and the logger call that follows it
    // run on the same worker thread. Exchanging the flag resets it for that thread's next request.
    m_server.set_logger([this](const auto& req, const auto& res) {
        if (!std::exchange(loggedByRoute, false)) {
            log(req, res);
        }
    });
    // The switches and the key check run inside each route, after the request body has been
    // read: an answer given before that would leave the body on a kept-alive connection.
    const auto guarded = [this](void (CloudServer::*handler)(const httplib::Request&, httplib::Response&)) {
        // Logging runs whether or not `intercept` answered, so overridden and refused requests are
        // logged too.
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            if (!intercept(req, res)) {
                (this->*handler)(req, res);
            }
            log(req, res);
            loggedByRoute = true;
        };
    };
    // Exact paths are registered before the pattern routes that catch every other name, since the
    // library tries handlers in registration order.
    m_server.Post("/auth/v1/token", guarded(&CloudServer::token));
    m_server.Get("/rest/v1/pharmacy_members", guarded(&CloudServer::members));
    m_server.Post("/rest/v1/rpc/tallymed_cloud_health", guarded(&CloudServer::health));
    m_server.Post(R"(/rest/v1/rpc/([^/]+))", guarded(&CloudServer::unknownProcedure));
    m_server.Post("/functions/v1/tallymed-push-snapshot", guarded(&CloudServer::push));
    m_server.Post("/functions/v1/tallymed-pull-snapshot", guarded(&CloudServer::pull));
    // In snapshot-only mode the change paths fall through to `unknownFunction` and answer 404, and
    // `health` leaves out "sync".
    if (!m_snapshotOnly) {
        m_server.Post("/functions/v1/tallymed-push-changes", guarded(&CloudServer::pushChanges));
        m_server.Post("/functions/v1/tallymed-pull-changes", guarded(&CloudServer::pullChanges));
    }
    m_server.Post(R"(/functions/v1/([^/]+))", guarded(&CloudServer::unknownFunction));

    // The dev routes are not guarded: they need no key, overrides do not apply to them, and `log`
    // skips their paths.
    m_server.Post("/dev/v1/override", [this](const auto& req, auto& res) {
        const Json body = parseBody(req);
        if (!body.is_object() || !body.value("path", Json()).is_string()) {
            answer(res, 400, {{"error", "An override needs a \"path\"."}});
            return;
        }
        Override o;
        o.path = body["path"].get<std::string>();
        // A status of 0 answers nothing itself: only the delay applies, then the request goes on
        // as usual. `count` says how many requests the override serves, one by default.
        o.status = body.value("status", 0);
        o.delayMs = body.value("delay_ms", 0);
        o.count = body.value("count", 1);
        if (body.contains("body")) {
            // A text body is sent exactly as given, and any other JSON is sent as its dump.
            o.body = body["body"].is_string() ? body["body"].get<std::string>() : body["body"].dump();
        }
        std::lock_guard lock(m_devMutex);
        m_overrides.push_back(std::move(o));
        answer(res, 200, {{"ok", true}});
    });
    m_server.Post("/dev/v1/token-lifetime", [this](const auto& req, auto& res) {
        const Json body = parseBody(req);
        if (!body.is_object() || !body.value("seconds", Json()).is_number_integer()) {
            answer(res, 400, {{"error", "Give \"seconds\"."}});
            return;
        }
        // Only sessions issued after this call get the new lifetime; tokens already given out keep
        // theirs.
        m_tokenLifetime = body["seconds"].template get<int>();
        answer(res, 200, {{"ok", true}});
    });
    m_server.Get("/dev/v1/requests", [this](const auto&, auto& res) {
        std::lock_guard lock(m_devMutex);
        res.set_content(m_requests.dump(), jsonType);
    });
    m_server.Delete("/dev/v1/requests", [this](const auto&, auto& res) {
        std::lock_guard lock(m_devMutex);
        m_requests = nlohmann::json::array();
        answer(res, 200, {{"ok", true}});
    });
}

// `matches[1]` is the procedure name captured by the route's pattern.
void CloudServer::unknownProcedure(const httplib::Request& req, httplib::Response& res) {
    answer(res, 404,
           {{"code", "PGRST202"}, {"details", nullptr}, {"hint", nullptr},
            {"message", "Could not find the function public." + req.matches[1].str() + " without parameters"}});
}

void CloudServer::unknownFunction(const httplib::Request&, httplib::Response& res) {
    answer(res, 404, {{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}});
}

// Returns true when it has already set the answer. The first override with the exact path is
// copied and its count is spent, and it is removed at zero. The copy lets the delay run outside
// the lock.
bool CloudServer::intercept(const httplib::Request& req, httplib::Response& res) {
    std::optional<Override> hit;
    {
        std::lock_guard lock(m_devMutex);
        for (auto it = m_overrides.begin(); it != m_overrides.end(); ++it) {
            if (it->path == req.path) {
                hit = *it;
                if (--it->count <= 0) {
                    m_overrides.erase(it);
                }
                break;
            }
        }
    }
    if (hit && hit->delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(hit->delayMs));
    }
    if (hit && hit->status != 0) {
        res.status = hit->status;
        res.set_content(hit->body, jsonType);
        return true;
    }
    // The key check comes after the overrides, so an override with a status answers even a request
    // without a key. The comparison runs in constant time.
    const std::string key = req.get_header_value("apikey");
    if (key.empty()) {
        answer(res, 401, {{"message", "No API key found in request"}});
        return true;
    }
    if (!crypto::constantTimeEquals(key, m_publishableKey)) {
        answer(res, 401, {{"message", "Invalid API key"}});
        return true;
    }
    return false;
}

// The log is copied into plain JSON for `m_requests`; it records only whether a key and a bearer
// header were present, never their values.
void CloudServer::log(const httplib::Request& req, const httplib::Response& res) {
    if (req.path.rfind("/dev/v1/", 0) == 0) {
        return;
    }
    // Enough for a test to see what arrived; tokens and passwords stay out of it.
    Json entry = {{"method", req.method},
                  {"path", req.path},
                  {"status", res.status},
                  {"apikey", req.has_header("apikey")},
                  {"bearer", req.get_header_value("Authorization").rfind("Bearer ", 0) == 0},
                  {"bytes", req.body.size()}};
    if (req.has_param("grant_type")) {
        entry["grant_type"] = req.get_param_value("grant_type");
    }
    // `user_id` is added only when the bearer token verifies.
    if (const auto claims = bearer(req)) {
        entry["user_id"] = claims->userId;
    }
    std::lock_guard lock(m_devMutex);
    m_requests.push_back(nlohmann::json::parse(entry.dump()));
}

// The seven characters of "Bearer " are cut off, and the rest is verified against the current
// time.
std::optional<TokenClaims> CloudServer::bearer(const httplib::Request& req) const {
    const std::string header = req.get_header_value("Authorization");
    if (header.rfind("Bearer ", 0) != 0) {
        return std::nullopt;
    }
    return m_tokens.verify(header.substr(7), nowSeconds());
}

// The lifetime is read once, so `expires_in`, `expires_at` and the token all agree. Each call
// issues a new refresh token.
Json CloudServer::session(const CloudAccount& account) {
    const int lifetime = m_tokenLifetime;
    const std::int64_t now = nowSeconds();
    const std::int64_t expiresAt = now + lifetime;
    return {{"access_token", m_tokens.accessToken(account.id, account.email, now, expiresAt)},
            {"token_type", "bearer"},
            {"expires_in", lifetime},
            {"expires_at", expiresAt},
            {"refresh_token", m_store.issueRefreshToken(account.id)},
            {"user",
             {{"id", account.id},
              {"email", account.email},
              {"user_metadata", Json::parse(account.userMetadata.dump())},
              {"app_metadata", Json::object()}}}};
}

// The grant type comes from the query, but the body must be a JSON object for every grant, an
// unsupported one included.
void CloudServer::token(const httplib::Request& req, httplib::Response& res) {
    const std::string grant = req.get_param_value("grant_type");
    const Json body = parseBody(req);
    if (!body.is_object()) {
        answer(res, 400, {{"code", 400}, {"error_code", "bad_json"}, {"msg", "Could not parse request body as JSON"}});
        return;
    }
    if (grant == "password") {
        const auto account = m_store.signIn(body.value("email", std::string()), body.value("password", std::string()));
        if (!account) {
            answer(res, 400, {{"code", 400}, {"error_code", "invalid_credentials"}, {"msg", "Invalid login credentials"}});
            return;
        }
        answer(res, 200, session(*account));
    } else if (grant == "refresh_token") {
        std::string code;
        // `code` receives the store's failure reason. An unknown or spent token, or an account
        // that no longer exists, answers 400, and an empty code is reported as user_not_found.
        const auto userId = m_store.spendRefreshToken(body.value("refresh_token", std::string()), code);
        const auto account = userId ? m_store.account(*userId) : std::nullopt;
        if (!account) {
            const char* message = code == "refresh_token_already_used" ? "Invalid Refresh Token: Already Used"
                                                                       : "Invalid Refresh Token: Refresh Token Not Found";
            answer(res, 400, {{"code", 400}, {"error_code", code.empty() ? "user_not_found" : code}, {"msg", message}});
            return;
        }
        answer(res, 200, session(*account));
    } else {
        answer(res, 400, {{"code", 400}, {"error_code", "validation_failed"}, {"msg", "Unsupported grant type"}});
    }
}

// Without an Authorization header the answer is an empty list, not an error. A header whose token
// fails verification answers 401.
void CloudServer::members(const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Authorization")) {
        const auto claims = bearer(req);
        if (!claims) {
            answer(res, 401, {{"code", "PGRST301"}, {"details", nullptr}, {"hint", nullptr}, {"message", "JWT expired"}});
            return;
        }
        // Row-level security: an account sees its own memberships only.
        const auto user = eqFilter(req, "user_id");
        if (user && *user != claims->userId) {
            res.set_content("[]", jsonType);
            return;
        }
        res.set_content(m_store.memberships(claims->userId, eqFilter(req, "status")).dump(), jsonType);
        return;
    }
    res.set_content("[]", jsonType);
}

void CloudServer::health(const httplib::Request&, httplib::Response& res) {
    // Reports a fixed schema version; "sync" appears only when the change routes are registered.
    Json body = {{"ok", true}, {"schema_version", 3}};
    if (!m_snapshotOnly) {
        body["sync"] = "changes-v1";
    }
    body["checked_at"] = isoUtcNow();
    answer(res, 200, body);
}

// Checks run in this order: token, payload, pharmacy id, membership, replay, then storing. Each
// failure answers at once.
void CloudServer::push(const httplib::Request& req, httplib::Response& res) {
    const auto claims = bearer(req);
    if (!claims) {
        answer(res, 401, {{"message", "Invalid JWT"}});
        return;
    }
    const Json body = parseBody(req);
    if (!body.is_object() || !body.value("payload", Json()).is_object()) {
        answer(res, 400, {{"error", "Snapshot payload is required."}});
        return;
    }
    const Json& payload = body["payload"];
    const Json pharmacy = payload.value("pharmacy_id", Json());
    if (!pharmacy.is_string() || pharmacy.get<std::string>().empty()) {
        answer(res, 400, {{"error", "Snapshot payload is missing a pharmacy id."}});
        return;
    }
    const std::string pharmacyId = pharmacy.get<std::string>();
    if (!m_store.isActiveMember(claims->userId, pharmacyId)) {
        answer(res, 403, {{"error", "Not a pharmacy member"}});
        return;
    }
    const Json pushIdValue = payload.value("push_id", Json());
    const std::string pushId = pushIdValue.is_string() ? pushIdValue.get<std::string>() : std::string();
    if (!pushId.empty()) {
        // A retried push id returns its first answer before anything is stored, so the snapshot is
        // not stored twice.
        if (const auto earlier = m_store.earlierPushAnswer(pharmacyId, pushId)) {
            answer(res, 200, Json::parse(*earlier));
            return;
        }
    }
    std::optional<std::int64_t> base;
    // `base_revision` counts only when numeric. The store refuses a snapshot whose base does not
    // fit, and that answers 409.
    if (const Json b = payload.value("base_revision", Json()); b.is_number()) {
        base = b.get<std::int64_t>();
    }
    const auto revision = m_store.storeSnapshot(pharmacyId, base, payload.dump());
    if (!revision) {
        answer(res, 409, {{"error", "Cloud snapshot conflict"}});
        return;
    }
    Json counts = Json::object();
    // The size of each array in the payload is reported under its key.
    for (const auto& [key, value] : payload.items()) {
        if (value.is_array()) {
            counts[key] = value.size();
        }
    }
    const Json result = {{"ok", true}, {"revision", *revision}, {"synced_at", isoUtcNow()}, {"counts", counts}};
    if (!pushId.empty()) {
        // Only a successful push is remembered, so a push refused with 409 may be retried under
        // the same id.
        m_store.rememberPush(pharmacyId, pushId, result.dump());
    }
    answer(res, 200, result);
}

void CloudServer::pull(const httplib::Request& req, httplib::Response& res) {
    const auto claims = bearer(req);
    if (!claims) {
        answer(res, 401, {{"message", "Invalid JWT"}});
        return;
    }
    const Json body = parseBody(req);
    const Json pharmacy = body.is_object() ? body.value("pharmacy_id", Json()) : Json();
    if (!pharmacy.is_string() || pharmacy.get<std::string>().empty()) {
        answer(res, 400, {{"error", "pharmacy_id is required."}});
        return;
    }
    const std::string pharmacyId = pharmacy.get<std::string>();
    if (!m_store.isActiveMember(claims->userId, pharmacyId)) {
        answer(res, 403, {{"error", "Not a pharmacy member"}});
        return;
    }
    const auto stored = m_store.snapshot(pharmacyId);
    Json out = {{"ok", true},
                {"revision", stored ? stored->revision : 0},
                {"pulled_at", isoUtcNow()},
                {"pharmacy_id", pharmacyId}};
    // Nothing pushed yet: the pharmacy record alone, so a first workstation can join it.
    Json payload = stored ? Json::parse(stored->payload) : Json{{"pharmacies", Json::array({m_store.pharmacyRow(pharmacyId)})}};
    // Keys already in the answer (ok, revision, pulled_at, pharmacy_id) keep their values over
    // same-named payload keys.
    for (auto& [key, value] : payload.items()) {
        if (!out.contains(key)) {
            out[key] = std::move(value);
        }
    }
    answer(res, 200, out);
}

void CloudServer::pushChanges(const httplib::Request& req, httplib::Response& res) {
    const auto claims = bearer(req);
    if (!claims) {
        answer(res, 401, {{"message", "Invalid JWT"}});
        return;
    }
    const Json body = parseBody(req);
    if (!body.is_object() || !body.value("changes", Json()).is_array()) {
        answer(res, 400, {{"error", "Changes are required."}});
        return;
    }
    const Json pharmacy = body.value("pharmacy_id", Json());
    if (!pharmacy.is_string() || pharmacy.get<std::string>().empty()) {
        answer(res, 400, {{"error", "Changes are missing a pharmacy id."}});
        return;
    }
    const Json pushIdValue = body.value("push_id", Json());
    // An absent or null push id is allowed. Otherwise it must be a non-empty text of at most 200
    // bytes.
    if (!pushIdValue.is_null() &&
        !(pushIdValue.is_string() && !pushIdValue.get<std::string>().empty() && pushIdValue.get<std::string>().size() <= 200)) {
        answer(res, 400, {{"error", "Changes push_id must be a text of at most 200 characters."}});
        return;
    }
    const Json& changes = body["changes"];
    // An oversized page answers 413 before membership is even checked.
    if (changes.size() > static_cast<std::size_t>(maxChangesPerPage)) {
        answer(res, 413, {{"error", "Too many changes in one page: the limit is " + std::to_string(maxChangesPerPage) + "."}});
        return;
    }
    const std::string pharmacyId = pharmacy.get<std::string>();
    if (!m_store.isActiveMember(claims->userId, pharmacyId)) {
        answer(res, 403, {{"error", "Not a pharmacy member"}});
        return;
    }
    // Every change is checked before any is applied, so one bad change refuses the whole page and
    // names its 1-based position. `applyChanges` depends on this.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!changeRowKey(changes[i], pharmacyId)) {
            answer(res, 400, {{"error", "Change " + std::to_string(i + 1) + " is invalid."}});
            return;
        }
    }
    const std::string pushId = pushIdValue.is_string() ? pushIdValue.get<std::string>() : std::string();
    answer(res, 200, m_store.applyChanges(pharmacyId, pushId, changes, isoUtcNow()));
}

void CloudServer::pullChanges(const httplib::Request& req, httplib::Response& res) {
    const auto claims = bearer(req);
    if (!claims) {
        answer(res, 401, {{"message", "Invalid JWT"}});
        return;
    }
    const Json body = parseBody(req);
    const Json pharmacy = body.is_object() ? body.value("pharmacy_id", Json()) : Json();
    if (!pharmacy.is_string() || pharmacy.get<std::string>().empty()) {
        answer(res, 400, {{"error", "Pharmacy id is required."}});
        return;
    }
    // `after` defaults to 0 and `limit` to `defaultPullLimit`. Both must be integers, with `limit`
    // between 1 and `maxChangesPerPage`, so `get<int>` below cannot overflow.
    const Json after = body.value("after", Json(0));
    if (!after.is_number_integer() || after.get<std::int64_t>() < 0) {
        answer(res, 400, {{"error", "after must be a whole number of at least 0."}});
        return;
    }
    const Json limit = body.value("limit", Json(defaultPullLimit));
    if (!limit.is_number_integer() || limit.get<std::int64_t>() < 1 || limit.get<std::int64_t>() > maxChangesPerPage) {
        answer(res, 400, {{"error", "limit must be a whole number from 1 to " + std::to_string(maxChangesPerPage) + "."}});
        return;
    }
    const std::string pharmacyId = pharmacy.get<std::string>();
    if (!m_store.isActiveMember(claims->userId, pharmacyId)) {
        answer(res, 403, {{"error", "Not a pharmacy member"}});
        return;
    }
    answer(res, 200,
           m_store.pullChanges(pharmacyId, after.get<std::int64_t>(), limit.get<int>(), isoUtcNow()));
}

} // namespace tallymed::clouddev
