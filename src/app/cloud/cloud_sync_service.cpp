/*
 * Talks to the cloud backend over Qt networking: a health check, a connectivity probe, password
 * sign-in with a membership lookup, session refresh, and calls to the snapshot and change
 * functions. Each HTTP call is built by request() and started by send(), which adds a time limit
 * and a size cap and hands a plain Answer to a callback. Function calls go through invokeFunction,
 * which first runs restoreOrRefreshSession so an expiring token is renewed before the call. The
 * held Session, the loose access and refresh tokens and the announced sync protocol are state
 * shared by these methods. Results reach callers only through the done callbacks, and early
 * failures are posted with later() so they too arrive after the call returns.
 */
#include "cloud_sync_service.h"

#include "cloud_answer_limit.h"
#include "cloud_backend_error.h"
#include "cloud_sync_exception.h"

#include "core/util/dates.h"
#include "core/util/errors.h"
#include "core/util/text.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

namespace tallymed {

namespace {

using Json = nlohmann::json;

// Fixed messages for failures found before any request is sent, or when an answer lacks what
// sign-in needs.
const char* const notConfigured = "Cloud connection details are not configured.";
const char* const notSignedIn = "Cloud account is not signed in.";
const char* const noSession = "Cloud sign in did not return a session.";
const char* const noPharmacy = "This account is not assigned to a pharmacy.";

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Parses without throwing: bad or empty text gives a discarded value, which the is_object and
// is_array checks below reject, so callers treat it as no body.
Json parseJson(const QByteArray& body) { return Json::parse(body.constBegin(), body.constEnd(), nullptr, false); }

// Reads a JSON number as a whole number, truncating floats toward zero (3.9 gives 3, -2.7 gives
// -2). Text, null, booleans and non-finite values give nothing, so each caller picks its own
// default.
std::optional<std::int64_t> truncatedNumber(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d)) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

// A value "as text": a JSON text as it is, any other non-null value as its JSON form.
std::optional<std::string> asText(const Json& object, const char* key) {
    // For example, 42 gives "42" and true gives "true". A missing key, a null value or an argument
    // that is not an object gives nothing.
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Returns the key's ISO 8601 text (milliseconds allowed) as a time, or `fallback` when the key is
// absent, not text, or does not parse.
QDateTime parseBackendTime(const Json& object, const char* key, const QDateTime& fallback) {
    const auto text = object.is_object() && object.contains(key) && object[key].is_string()
                          ? std::optional<std::string>(object[key].get<std::string>())
                          : std::nullopt;
    if (text) {
        QDateTime parsed = QDateTime::fromString(qs(*text), Qt::ISODateWithMs);
        if (parsed.isValid()) {
            return parsed;
        }
    }
    return fallback;
}

// The few top-level values of a pulled snapshot, read in one pass over its text without
// building it as a tree.
class PullSummary final : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    // Filled in as the parser walks. ok is true only for a literal true, and revision and
    // pharmacyId fall back to 0 and empty text. The counts are the element counts of the top-level
    // "products" and "sales" arrays.
    bool ok = false;
    std::int64_t revision = 0;
    std::optional<std::string> pulledAt;
    std::string pharmacyId;
    std::int64_t productCount = 0;
    std::int64_t saleCount = 0;

    // Every scalar goes through value(), where only the current depth decides what it means.
    bool null() override { return value(Json()); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    // Strings below the top level are never stored, so product and sale records are counted
    // without copying their text.
    bool string(string_t& v) override { return m_depth == 1 ? value(Json(v)) : value(Json()); }
    bool binary(binary_t&) override { return value(Json()); }
    bool start_object(std::size_t) override { return open(); }
    // A top-level array is refused here; a top-level scalar is refused in value().
    bool start_array(std::size_t) override {
        if (m_depth == 0) {
            throw std::runtime_error("Cloud answer is not a JSON object.");
        }
        open();
        // Depth 2 after open() means this array is the direct value of a top-level key. In
        // {"products":[{…},{…}]}, each element's open() then bumps productCount, giving 2.
        if (m_depth == 2) {
            m_counting = m_key == "products" ? &productCount : m_key == "sales" ? &saleCount : nullptr;
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Only top-level keys are remembered, so keys inside records never change which field a value
    // lands in.
    bool key(string_t& k) override {
        if (m_depth == 1) {
            m_key = k;
        }
        return true;
    }
    // Turns the library's parse error into the message that pullSnapshot passes on through its
    // catch.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        throw std::runtime_error("Cloud answer is not valid JSON.");
    }

private:
    bool value(const Json& v) {
        if (m_depth == 0) {
            throw std::runtime_error("Cloud answer is not a JSON object.");
        }
        if (m_depth == 1) {
            if (m_key == "ok") {
                ok = v.is_boolean() && v.get<bool>();
            } else if (m_key == "revision") {
                revision = truncatedNumber(v).value_or(0);
            } else if (m_key == "pulled_at") {
                pulledAt = v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
            } else if (m_key == "pharmacy_id") {
                pharmacyId = v.is_string() ? v.get<std::string>() : std::string();
            }
        } else if (m_depth == 2 && m_counting) {
            ++*m_counting;
        }
        return true;
    }
    // An object or array opening inside a counted array is one element. It is counted before the
    // depth rises, so its own contents sit at depth 3 and are not counted.
    bool open() {
        if (m_depth == 2 && m_counting) {
            ++*m_counting;
        }
        ++m_depth;
        return true;
    }
    // Returning to the top level ends any counting, so a later top-level array counts only if its
    // own key is "products" or "sales".
    bool close() {
        --m_depth;
        if (m_depth == 1) {
            m_counting = nullptr;
        }
        return true;
    }

    int m_depth = 0;
    std::string m_key;
    // Points at productCount or saleCount while inside that array, and is null otherwise.
    std::int64_t* m_counting = nullptr;
};

} // namespace

// Times for token expiry and for fallback timestamps come from the given Clock, read through
// m_clock on each use.
CloudSyncService::CloudSyncService(CloudConfig config, const Clock& clock, CloudTimeouts timeouts, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_clock(clock), m_timeouts(timeouts) {}

CloudSyncService::~CloudSyncService() = default;

QNetworkAccessManager& CloudSyncService::network() {
    // Made on the first call that needs it and kept: a build without cloud never opens one.
    if (!m_network) {
        m_network = std::make_unique<QNetworkAccessManager>();
    }
    return *m_network;
}

// Builds the full URL from the trimmed base with trailing slashes removed, so a base ending in "/"
// joined with "/rest/v1/..." gives a single slash. Every request carries the publishable key and a
// JSON content type.
QNetworkRequest CloudSyncService::request(const std::string& path) const {
    std::string base = trim(m_config.url);
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    QNetworkRequest req(QUrl(qs(base + path)));
    req.setRawHeader("apikey", QByteArray::fromStdString(trim(m_config.publishableKey)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A redirect could carry the tokens to another host.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return req;
}

void CloudSyncService::send(const QNetworkRequest& req, const QByteArray& verb, const QByteArray& body,
                            std::chrono::milliseconds limit, AnswerHandler handler) {
    // Only GET goes without a body; any other verb is sent as a custom request carrying `body`.
    QNetworkReply* reply = verb == "GET" ? network().get(req) : network().sendCustomRequest(req, verb, body);
    auto timedOut = std::make_shared<bool>(false);
    // The timer is a child of the reply, so it goes away with it and cannot fire afterwards. The
    // shared flag tells the finished handler that the abort came from the time limit.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(limit);
    // Cut off as soon as the answer announces or reaches more than the limit, before it is held.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, tooLarge, cap = maxCloudAnswerBytes().load()](qint64 received, qint64 total) {
                if (!*tooLarge && (received > cap || total > cap)) {
                    *tooLarge = true;
                    reply->abort();
                }
            });
    connect(reply, &QNetworkReply::finished, this, [reply, timedOut, tooLarge, handler = std::move(handler)] {
        // deleteLater keeps the reply readable for the rest of this handler.
        reply->deleteLater();
        Answer answer;
        answer.timedOut = *timedOut;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // The size check comes first because its abort may happen after the headers, when a status
        // is already set and the body is cut short.
        if (*tooLarge) {
            // No HTTP answer to act on, like a dropped connection, but with a reason of its own.
            answer.networkError = cloudAnswerTooLargeMessage;
        } else if (!answer.timedOut && status.isValid()) {
            answer.status = status.toInt();
            // Redirects are not followed, so a 3xx lands here with its status and callers treat it
            // as a failure.
            answer.body = reply->readAll();
        } else {
            answer.networkError = reply->errorString().toStdString();
        }
        handler(std::move(answer));
    });
}

// Posts work to the next event-loop turn with the service as context. Early answers thus reach
// callers after the call returns, and are dropped once the service is gone.
void CloudSyncService::later(std::function<void()> work) { QTimer::singleShot(0, this, std::move(work)); }

// Whole seconds since the epoch, the unit of session expiry times.
std::int64_t CloudSyncService::nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(m_clock.get().now().time_since_epoch()).count();
}

// The clock's time as UTC, used when an answer carries no usable time of its own.
QDateTime CloudSyncService::nowUtc() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.get().now().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
}

// ---- Health and connectivity ----

void CloudSyncService::checkStatus(std::function<void(CloudStatus)> done) {
    // When not configured, answers unavailable with no project, version or check time, without
    // sending any request.
    if (!m_config.isConfigured()) {
        later([done] {
            done(CloudStatus{CloudConnectionState::unavailable, notConfigured, std::nullopt, std::nullopt,
                             std::nullopt});
        });
        return;
    }
    // The health procedure is called with POST and an empty object body, under the health time
    // limit.
    send(request("/rest/v1/rpc/tallymed_cloud_health"), "POST", "{}", m_timeouts.health, [this, done](Answer a) {
        const auto unavailable = [&](const std::string& reason) {
            done(CloudStatus{CloudConnectionState::unavailable, "Cloud is unavailable from this workstation: " + reason,
                             m_config.projectRef, std::nullopt, localNow(m_clock.get())});
        };
        if (a.timedOut) {
            unavailable("connection check failed");
            return;
        }
        // Status 0 means no HTTP answer (a dropped connection or the size cap). Its error text
        // becomes the reason when there is one.
        if (a.status == 0) {
            unavailable(a.networkError.empty() ? "connection check failed" : a.networkError);
            return;
        }
        const Json body = parseJson(a.body);
        if (a.status < 200 || a.status > 299) {
            // The procedure's own error (unknown function, denied) names what is wrong.
            unavailable(asText(body, "message").value_or("connection check failed"));
            return;
        }
        // A 2xx answer that is not a JSON object, including an empty or unparsable body, counts as
        // a failed check.
        if (!body.is_object()) {
            unavailable("connection check failed");
            return;
        }
        // Ready only for a literal "ok": true. A 2xx object without it still reports the project,
        // schema version and check time, but marked unavailable.
        const bool ready = body.contains("ok") && body["ok"].is_boolean() && body["ok"].get<bool>();
        // Any other announcement (a later version this build does not speak) means snapshots.
        m_syncProtocol = asText(body, "sync") == std::optional<std::string>(changesProtocol) ? changesProtocol
                                                                                             : snapshotProtocol;
        // The backend's checked_at is used instead of the local clock when it is text and
        // parseTimestamp yields a time.
        std::optional<DateTime> checkedAt;
        if (body.contains("checked_at") && body["checked_at"].is_string()) {
            checkedAt = parseTimestamp(body["checked_at"].get<std::string>());
        }
        done(CloudStatus{ready ? CloudConnectionState::connected : CloudConnectionState::unavailable,
                         ready ? "Connected to Tallymed Cloud." : "Cloud responded but did not report ready status.",
                         m_config.projectRef, body.contains("schema_version") ? truncatedNumber(body["schema_version"])
                                                                              : std::nullopt,
                         checkedAt ? checkedAt : std::optional(localNow(m_clock.get()))});
    });
}

void CloudSyncService::hasInternetConnection(std::function<void(bool)> done) {
    // The host comes from the cloud URL, or else from the separate connectivity host. Without
    // either, the answer is false.
    QString host = QUrl(qs(trim(m_config.url))).host();
    if (host.isEmpty()) {
        host = qs(trim(m_config.connectivityHost));
    }
    if (!m_config.isConfigured() || host.isEmpty()) {
        later([done] { done(false); });
        return;
    }
    // Shared by the answer paths below so done runs only once, whichever of success, error or time
    // limit comes first.
    auto answered = std::make_shared<bool>(false);
    const QUrl url(qs(trim(m_config.url)));
    if (host == QStringLiteral("localhost") || QHostAddress(host).isLoopback()) {
        // The local stand-in: a name look-up of this computer always succeeds, so "online" means
        // that something listens on the stand-in's port.
        auto* socket = new QTcpSocket(this);
        // The first answer aborts and deletes the socket; later signals find `answered` set and
        // return.
        const auto answer = [socket, done, answered](bool online) {
            if (*answered) {
                return;
            }
            *answered = true;
            socket->abort();
            socket->deleteLater();
            done(online);
        };
        connect(socket, &QTcpSocket::connected, this, [answer] { answer(true); });
        connect(socket, &QTcpSocket::errorOccurred, this, [answer] { answer(false); });
        // The timer's context is the socket, so the timer is dropped once the socket is deleted
        // after an earlier answer.
        QTimer::singleShot(m_timeouts.connectivity, socket, [answer] { answer(false); });
        // Uses the URL's port, or else 443 for https and 80 for anything else. A plain http URL
        // with no port probes 80.
        socket->connectToHost(host, static_cast<quint16>(url.port(url.scheme() == QStringLiteral("https") ? 443 : 80)));
        return;
    }
    // Online means the name resolved with no error to at least one non-null address.
    const int id = QHostInfo::lookupHost(host, this, [done, answered](const QHostInfo& info) {
        if (*answered) {
            return;
        }
        *answered = true;
        bool any = false;
        for (const auto& address : info.addresses()) {
            any = any || !address.isNull();
        }
        done(info.error() == QHostInfo::NoError && any);
    });
    // At the time limit the look-up is aborted and done gets false; a late result finds `answered`
    // set.
    QTimer::singleShot(m_timeouts.connectivity, this, [done, answered, id] {
        if (*answered) {
            return;
        }
        *answered = true;
        QHostInfo::abortHostLookup(id);
        done(false);
    });
}

// ---- Sign-in and session ----

std::exception_ptr CloudSyncService::backendError(const Answer& a, const char* fallback) {
    // Timeout, oversize and a dropped connection are told apart before any body is read. An empty
    // networkError falls back to `fallback`.
    if (a.timedOut) {
        return std::make_exception_ptr(CloudBackendError("The cloud did not answer in time.", 0, "timeout"));
    }
    if (a.status == 0 && a.networkError == cloudAnswerTooLargeMessage) {
        return std::make_exception_ptr(StateError(cloudAnswerTooLargeMessage));
    }
    if (a.status == 0) {
        return std::make_exception_ptr(
            CloudBackendError(a.networkError.empty() ? fallback : a.networkError, 0, "network"));
    }
    // Message and code are each the first text value among their keys.
    // {"error":"invalid_grant","error_description":"Invalid login"} gives message "Invalid login"
    // and code "invalid_grant"; a body with none of these keeps `fallback` and an empty code.
    const Json body = parseJson(a.body);
    std::string message = fallback;
    for (const char* key : {"msg", "message", "error_description", "error"}) {
        if (body.is_object() && body.contains(key) && body[key].is_string()) {
            message = body[key].get<std::string>();
            break;
        }
    }
    std::string code;
    for (const char* key : {"error_code", "code", "error"}) {
        if (body.is_object() && body.contains(key) && body[key].is_string()) {
            code = body[key].get<std::string>();
            break;
        }
    }
    return std::make_exception_ptr(CloudBackendError(message, a.status, code));
}

// Needs text tokens and a numeric expires_in. An absolute expires_at wins; otherwise the expiry is
// now plus expires_in, so 1000 plus 3600 gives 4600.
std::optional<CloudSyncService::Session> CloudSyncService::sessionFrom(const Json& body) const {
    if (!body.is_object()) {
        return std::nullopt;
    }
    const auto access = body.find("access_token");
    const auto refresh = body.find("refresh_token");
    const auto expiresIn = body.find("expires_in");
    if (access == body.end() || !access->is_string() || refresh == body.end() || !refresh->is_string() ||
        expiresIn == body.end() || !expiresIn->is_number()) {
        return std::nullopt;
    }
    Session s{access->get<std::string>(), refresh->get<std::string>(), 0};
    if (const auto at = body.find("expires_at"); at != body.end() && at->is_number()) {
        s.expiresAt = truncatedNumber(*at).value_or(0);
    } else {
        s.expiresAt = nowSeconds() + truncatedNumber(*expiresIn).value_or(0);
    }
    return s;
}

void CloudSyncService::signInWithPassword(const std::string& email, const std::string& password,
                                          Reply<CloudAccountSession> done) {
    if (!m_config.isConfigured()) {
        later([done] { done(std::make_exception_ptr(StateError(notConfigured)), {}); });
        return;
    }
    // Only the email is trimmed; the password is sent as typed.
    const std::string typedEmail = trim(email);
    const QByteArray body = QByteArray::fromStdString(Json{{"email", typedEmail}, {"password", password}}.dump());
    send(request("/auth/v1/token?grant_type=password"), "POST", body, m_timeouts.session,
         [this, typedEmail, done](Answer a) {
             // A non-2xx answer, or no answer at all, fails through backendError, which picks the
             // account service's own message.
             if (a.status < 200 || a.status > 299) {
                 done(backendError(a, "Cloud sign in failed."), {});
                 return;
             }
             const Json answer = parseJson(a.body);
             const auto session = sessionFrom(answer);
             const Json user = answer.is_object() ? answer.value("user", Json()) : Json();
             // A 2xx answer without a full session, or without a user whose id is text, counts as
             // no session.
             if (!session || !user.is_object() || !user.value("id", Json()).is_string()) {
                 done(std::make_exception_ptr(StateError(noSession)), {});
                 return;
             }
             // The tokens are held from here on, even when the membership read below fails or
             // finds nothing.
             m_session = *session;
             useSessionTokens(session->accessToken, session->refreshToken);

             CloudAccountSession account;
             account.userId = user["id"].get<std::string>();
             account.email = asText(user, "email").value_or(typedEmail);
             const Json profile = user.value("user_metadata", Json());
             // The display name falls back from the profile's name to full_name, then to the
             // user's email, then to the typed email.
             account.displayName = asText(profile, "name").value_or(
                 asText(profile, "full_name").value_or(asText(user, "email").value_or(typedEmail)));
             account.accessToken = session->accessToken;
             account.refreshToken = session->refreshToken;
             // Sign-in succeeds only with at least one active membership. A read error and an
             // empty list both fail the whole sign-in.
             readMemberships(account.userId, session->accessToken,
                             [done, account](std::exception_ptr error,
                                             std::vector<CloudPharmacyMembership> memberships) mutable {
                                 if (error) {
                                     done(error, {});
                                     return;
                                 }
                                 if (memberships.empty()) {
                                     done(std::make_exception_ptr(StateError(noPharmacy)), {});
                                     return;
                                 }
                                 account.memberships = std::move(memberships);
                                 done(nullptr, std::move(account));
                             });
         });
}

void CloudSyncService::readMemberships(
    const std::string& userId, const std::string& accessToken,
    std::function<void(std::exception_ptr, std::vector<CloudPharmacyMembership>)> done) {
    QUrlQuery query;
    // Asks for this user's member rows with status active, each with its pharmacy's name embedded.
    query.addQueryItem(QStringLiteral("select"), QStringLiteral("pharmacy_id,role,status,pharmacies(name)"));
    query.addQueryItem(QStringLiteral("user_id"), QStringLiteral("eq.") + qs(userId));
    query.addQueryItem(QStringLiteral("status"), QStringLiteral("eq.active"));
    QNetworkRequest req = request("/rest/v1/pharmacy_members");
    QUrl url = req.url();
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    req.setUrl(url);
    // Uses the given token rather than the held one.
    req.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + accessToken));
    send(req, "GET", {}, m_timeouts.session, [done](Answer a) {
        if (a.status < 200 || a.status > 299) {
            done(backendError(a, "Cloud pharmacy list could not be read."), {});
            return;
        }
        const Json rows = parseJson(a.body);
        // Any answer that is not a list, including unparsable text, fails the read. Rows that are
        // not objects are skipped.
        if (!rows.is_array()) {
            done(std::make_exception_ptr(std::runtime_error("Cloud pharmacy list is not a list.")), {});
            return;
        }
        std::vector<CloudPharmacyMembership> out;
        for (const auto& row : rows) {
            if (!row.is_object()) {
                continue;
            }
            // The embedded pharmacy may come as one object or as a list, and a list's first entry
            // is used. A missing or empty one gives the name "Cloud pharmacy".
            Json pharmacy = row.value("pharmacies", Json());
            if (pharmacy.is_array() && !pharmacy.empty()) {
                pharmacy = pharmacy.front();
            }
            // Missing fields default to an empty pharmacy id and the role "cashier".
            out.push_back(CloudPharmacyMembership{asText(row, "pharmacy_id").value_or(""),
                                                  asText(pharmacy, "name").value_or("Cloud pharmacy"),
                                                  asText(row, "role").value_or("cashier")});
        }
        done(nullptr, std::move(out));
    });
}

void CloudSyncService::useAccessToken(const std::string& accessToken) {
    // A blank or whitespace-only token clears the held token instead of storing empty text.
    const std::string t = trim(accessToken);
    m_accessToken = t.empty() ? std::nullopt : std::optional(t);
}

void CloudSyncService::useSessionTokens(const std::string& accessToken, const std::string& refreshToken) {
    useAccessToken(accessToken);
    const std::string r = trim(refreshToken);
    m_refreshToken = r.empty() ? std::nullopt : std::optional(r);
    // Tokens of another session (a restored backup, another account) replace the one held here;
    // keeping it would write its tokens back over the ones just handed in.
    if (m_session && m_session->accessToken != m_accessToken.value_or("")) {
        m_session.reset();
    }
}

// The held session wins here, so after a refresh these give the rotated tokens to keep.
std::string CloudSyncService::currentAccessToken() const {
    return m_session ? m_session->accessToken : m_accessToken.value_or("");
}

std::string CloudSyncService::currentRefreshToken() const {
    return m_session ? m_session->refreshToken : m_refreshToken.value_or("");
}

// Prefers m_accessToken, the reverse order of currentAccessToken, so a token handed in through
// useAccessToken is what gets sent.
std::string CloudSyncService::authToken() const {
    if (m_accessToken) {
        return *m_accessToken;
    }
    return m_session ? m_session->accessToken : std::string();
}

// Reads "exp" from the token's second dot-separated part, decoded as base64url JSON (the shape of
// a JWT). Text with fewer than two dots, or with no numeric exp, gives nothing.
std::optional<std::int64_t> CloudSyncService::tokenExpiry(const std::string& token) {
    const auto first = token.find('.');
    const auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
    if (second == std::string::npos) {
        return std::nullopt;
    }
    const QByteArray payload = QByteArray::fromBase64(QByteArray::fromStdString(token.substr(first + 1, second - first - 1)),
                                                      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const Json claims = parseJson(payload);
    return claims.is_object() && claims.contains("exp") ? truncatedNumber(claims["exp"]) : std::nullopt;
}

void CloudSyncService::refreshSession(const std::string& refreshToken,
                                      std::function<void(std::exception_ptr, Session)> done) {
    const QByteArray body = QByteArray::fromStdString(Json{{"refresh_token", refreshToken}}.dump());
    send(request("/auth/v1/token?grant_type=refresh_token"), "POST", body, m_timeouts.session,
         [this, done](Answer a) {
             // The account service refuses a spent, revoked or unknown refresh token: no retry
             // can help, only a new sign-in. Its own words stay; the code says which case it is.
             if (a.status == 400 || a.status == 401 || a.status == 403) {
                 std::string message = "Cloud session could not be refreshed.";
                 try {
                     // backendError is rethrown only to borrow the message it picks from the body;
                     // the code is then replaced with refreshRefusedCode.
                     std::rethrow_exception(backendError(a, message.c_str()));
                 } catch (const CloudBackendError& e) {
                     message = e.what();
                 }
                 done(std::make_exception_ptr(CloudBackendError(message, a.status, refreshRefusedCode)), {});
                 return;
             }
             if (a.status < 200 || a.status > 299) {
                 // Other failures keep the code that backendError found, such as "timeout" or
                 // "network".
                 done(backendError(a, "Cloud session could not be refreshed."), {});
                 return;
             }
             const auto session = sessionFrom(parseJson(a.body));
             if (!session) {
                 done(std::make_exception_ptr(StateError(noSession)), {});
                 return;
             }
             done(nullptr, *session);
         });
}

void CloudSyncService::restoreOrRefreshSession(std::function<void(std::exception_ptr)> done) {
    // With no stored refresh token there is nothing to restore, and the call goes on with whatever
    // access token is held.
    const std::string stored = trim(m_refreshToken.value_or(""));
    if (stored.empty()) {
        later([done] { done(nullptr); });
        return;
    }
    // Tokens must stay valid past now plus the margin. With validUntil at 1060, an expiry of 1060
    // is refreshed and 1061 is kept.
    const std::int64_t validUntil = nowSeconds() + expiryMarginSeconds;
    // Refresh tokens rotate: the new pair replaces the stored one, each half kept when the
    // answer lacks it.
    const auto adopt = [this, done](const std::string& fallbackAccess, const std::string& fallbackRefresh) {
        // On success the fresh session is held, and m_onSessionChanged lets its owner store the
        // rotated tokens. On failure the held tokens are left as they were.
        return [this, done, fallbackAccess, fallbackRefresh](std::exception_ptr error, Session fresh) {
            if (error) {
                done(error);
                return;
            }
            m_session = fresh;
            m_accessToken = !fresh.accessToken.empty() ? fresh.accessToken : fallbackAccess;
            m_refreshToken = !fresh.refreshToken.empty() ? fresh.refreshToken : fallbackRefresh;
            if (m_onSessionChanged) {
                m_onSessionChanged();
            }
            done(nullptr);
        };
    };
    // With no session held, as when tokens come from storage, the access token's own exp decides
    // whether it is still good, without a network call.
    if (!m_session) {
        const std::string access = m_accessToken.value_or("");
        const auto exp = tokenExpiry(access);
        if (!access.empty() && exp && *exp > validUntil) {
            // The rebuilt session pairs the token with the stored refresh token and takes the
            // token's exp as its expiry.
            m_session = Session{access, stored, *exp};
            later([done] { done(nullptr); });
            return;
        }
        refreshSession(stored, adopt(access, stored));
        return;
    }
    if (m_session->expiresAt <= validUntil) {
        refreshSession(stored, adopt(m_session->accessToken, stored));
        return;
    }
    // Still valid: the loose tokens are set from the session so authToken sends the same one. The
    // stored refresh token is kept if the session has none.
    m_accessToken = m_session->accessToken;
    m_refreshToken = !m_session->refreshToken.empty() ? m_session->refreshToken : stored;
    later([done] { done(nullptr); });
}

// ---- Snapshot functions ----

void CloudSyncService::invokeFunction(const std::string& name, QByteArray body,
                                      std::function<void(std::exception_ptr, QByteArray)> done) {
    // Each function call first makes sure the session is fresh. A refresh failure reaches done
    // without any function request being sent.
    restoreOrRefreshSession([this, name, body = std::move(body), done](std::exception_ptr error) mutable {
        if (error) {
            done(error, {});
            return;
        }
        QNetworkRequest req = request("/functions/v1/" + name);
        // authToken is read after the refresh, so a newly issued token is the one sent.
        req.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + authToken()));
        send(req, "POST", body, m_timeouts.function, [done](Answer a) {
            // Unlike backendError, a timeout here becomes CloudSyncException::timedOut (status
            // 504), and a dropped connection keeps its error text with no fallback.
            if (a.timedOut) {
                done(std::make_exception_ptr(CloudSyncException::timedOut()), {});
            } else if (a.status == 0 && a.networkError == cloudAnswerTooLargeMessage) {
                done(std::make_exception_ptr(StateError(cloudAnswerTooLargeMessage)), {});
            } else if (a.status == 0) {
                done(std::make_exception_ptr(CloudBackendError(a.networkError, 0, "network")), {});
            } else if (a.status < 200 || a.status > 299) {
                // Non-2xx answers are mapped by fromFunctionError, with an unparsable body
                // counting as none.
                done(std::make_exception_ptr(CloudSyncException::fromFunctionError(parseJson(a.body), a.status)), {});
            } else {
                // The 2xx body is handed on as raw bytes for each caller to read.
                done(nullptr, std::move(a.body));
            }
        });
    });
}

void CloudSyncService::pushSnapshot(const nlohmann::ordered_json& snapshot, Reply<CloudPushResult> done) {
    // The writer runs before pushSnapshot returns, so capturing `snapshot` by reference holds. The
    // whole snapshot is dumped as one piece.
    pushSnapshot([&snapshot](const std::function<void(std::string_view)>& sink) { sink(snapshot.dump()); },
                 std::move(done));
}

void CloudSyncService::pushSnapshot(const SnapshotWriter& writeSnapshot, Reply<CloudPushResult> done) {
    if (!m_config.isConfigured() || isBlank(authToken())) {
        later([done] { done(std::make_exception_ptr(StateError(notSignedIn)), {}); });
        return;
    }
    // The body is {"payload": <snapshot>}, built piece by piece as the writer emits it.
    QByteArray body = QByteArrayLiteral("{\"payload\":");
    // The push id names the payload's content: the very same payload sent again (its answer was
    // lost) carries the same id, so a cloud that remembers it answers as before instead of 409;
    // any change makes a new one. A cloud that ignores it sees an extra key.
    std::uint64_t digest = 14695981039346656037ull;
    // Each byte is folded into the 64-bit digest (xor, then multiply by the fixed factor) as it is
    // appended, so the id needs no second pass over the payload.
    writeSnapshot([&body, &digest](std::string_view piece) {
        for (const char c : piece) {
            digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        body.append(piece.data(), static_cast<qsizetype>(piece.size()));
    });
    // When the payload ends in '}', push_id is placed inside the payload object itself, as "p"
    // followed by the digest in hex. {"payload":{"a":1}} becomes
    // {"payload":{"a":1,"push_id":"p…"}}.
    if (body.endsWith('}')) {
        body.chop(1);
        body.append(QByteArrayLiteral(",\"push_id\":\"p"));
        body.append(QByteArray::number(static_cast<qulonglong>(digest), 16));
        body.append(QByteArrayLiteral("\"}"));
    }
    // Closes the outer object around the payload.
    body.append('}');
    invokeFunction("tallymed-push-snapshot", std::move(body), [this, done](std::exception_ptr error, QByteArray text) {
        if (error) {
            done(error, {});
            return;
        }
        const Json answer = parseJson(text);
        if (!answer.is_object()) {
            done(std::make_exception_ptr(std::runtime_error("Cloud answer is not a JSON object.")), {});
            return;
        }
        CloudPushResult result;
        // A push succeeds only with a literal "ok": true. A missing revision counts as 0, and each
        // entry of counts maps a table name to its number, with non-numbers giving 0.
        result.ok = answer.contains("ok") && answer["ok"].is_boolean() && answer["ok"].get<bool>();
        result.revision = answer.contains("revision") ? truncatedNumber(answer["revision"]).value_or(0) : 0;
        // The cloud's synced_at is used when it parses; otherwise the local time of the answer.
        result.syncedAt = parseBackendTime(answer, "synced_at", nowUtc());
        if (const auto counts = answer.find("counts"); counts != answer.end() && counts->is_object()) {
            for (const auto& [table, value] : counts->items()) {
                result.counts[table] = truncatedNumber(value).value_or(0);
            }
        }
        done(nullptr, std::move(result));
    });
}

void CloudSyncService::pullSnapshot(const std::string& pharmacyId, Reply<CloudPullResult> done) {
    if (!m_config.isConfigured() || isBlank(authToken())) {
        later([done] { done(std::make_exception_ptr(StateError(notSignedIn)), {}); });
        return;
    }
    const QByteArray body = QByteArray::fromStdString(Json{{"pharmacy_id", pharmacyId}}.dump());
    invokeFunction("tallymed-pull-snapshot", body, [this, done](std::exception_ptr error, QByteArray text) {
        if (error) {
            done(error, {});
            return;
        }
        CloudPullResult result;
        // The summary is read by streaming over the text, so a large snapshot is never built as a
        // tree here; the raw text is kept in result.body.
        PullSummary summary;
        try {
            // A top-level array or scalar, or invalid JSON, throws from the summary and is passed
            // to done.
            nlohmann::ordered_json::sax_parse(text.constBegin(), text.constEnd(), &summary);
        } catch (...) {
            done(std::current_exception(), {});
            return;
        }
        result.ok = summary.ok;
        result.revision = summary.revision;
        result.pharmacyId = summary.pharmacyId;
        result.productCount = summary.productCount;
        result.saleCount = summary.saleCount;
        // The pull time defaults to now and is replaced only by a valid pulled_at from the answer.
        result.pulledAt = nowUtc();
        if (summary.pulledAt) {
            const QDateTime parsed = QDateTime::fromString(qs(*summary.pulledAt), Qt::ISODateWithMs);
            if (parsed.isValid()) {
                result.pulledAt = parsed;
            }
        }
        result.body = std::move(text);
        done(nullptr, std::move(result));
    });
}

// ---- Change functions ----

void CloudSyncService::pushChanges(std::string body, Reply<CloudChangePushResult> done) {
    if (!m_config.isConfigured() || isBlank(authToken())) {
        later([done] { done(std::make_exception_ptr(StateError(notSignedIn)), {}); });
        return;
    }
    // The body is sent exactly as given, as already-written JSON.
    invokeFunction("tallymed-push-changes", QByteArray::fromStdString(body),
                   [this, done](std::exception_ptr error, QByteArray text) {
                       if (error) {
                           done(error, {});
                           return;
                       }
                       const Json answer = parseJson(text);
                       if (!answer.is_object()) {
                           done(std::make_exception_ptr(std::runtime_error("Cloud answer is not a JSON object.")), {});
                           return;
                       }
                       // Numbers are read as whole numbers; a missing or non-number key gives
                       // nothing.
                       const auto number = [&answer](const char* key) {
                           return answer.contains(key) ? truncatedNumber(answer[key]) : std::nullopt;
                       };
                       CloudChangePushResult result;
                       result.ok = answer.contains("ok") && answer["ok"].is_boolean() && answer["ok"].get<bool>();
                       result.pushId = asText(answer, "push_id").value_or("");
                       result.applied = number("applied").value_or(0);
                       result.unchanged = number("unchanged").value_or(0);
                       result.overdraws = number("overdraws").value_or(0);
                       // Without its sequence the answer cannot be told from a broken one: the
                       // page stays queued and goes again.
                       const auto lastSeq = number("last_seq");
                       // "ok": true with "last_seq": 12.0 is accepted as 12, while "last_seq":
                       // "12" is refused like a broken answer.
                       if (!result.ok || !lastSeq) {
                           done(std::make_exception_ptr(std::runtime_error("Cloud answer is not a push acknowledgement.")),
                                {});
                           return;
                       }
                       result.lastSeq = *lastSeq;
                       result.syncedAt = parseBackendTime(answer, "synced_at", nowUtc());
                       done(nullptr, std::move(result));
                   });
}

void CloudSyncService::pullChanges(const std::string& pharmacyId, std::int64_t after, std::int64_t limit,
                                   Reply<QByteArray> done) {
    if (!m_config.isConfigured() || isBlank(authToken())) {
        later([done] { done(std::make_exception_ptr(StateError(notSignedIn)), {}); });
        return;
    }
    // after and limit are sent as given. The answer's bytes reach done untouched, with errors
    // already mapped by invokeFunction.
    const QByteArray body =
        QByteArray::fromStdString(Json{{"pharmacy_id", pharmacyId}, {"after", after}, {"limit", limit}}.dump());
    invokeFunction("tallymed-pull-changes", body, std::move(done));
}

} // namespace tallymed
