#pragma once

#include "../cloud_config.h"
#include "cloud_records.h"

#include "core/models/entities.h"
#include "core/util/clock.h"

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace tallymed {

// The workstation's only client of the cloud backend: health and connectivity checks, password
// sign-in with the membership read, the account's session tokens, the two snapshot functions
// and the two change functions. It never touches the local database; the controller stores what it returns.
//
// Every operation is asynchronous on the caller's (UI) thread: it returns at once and calls its
// callback exactly once, later, from the event loop, never from inside the call. Failures reach
// the callback as an exception_ptr: StateError for the workstation's own preconditions,
// CloudSyncException for snapshot function errors and their time limit, CloudBackendError for
// sign-in, token, table and network failures (passed on with the backend's message), and
// std::runtime_error for an answer that is not the JSON object expected.
class CloudSyncService : public QObject {
    Q_OBJECT

public:
    template <typename T>
    using Reply = std::function<void(std::exception_ptr error, T value)>;
    // Writes snapshot text to the sink it is given, in pieces (AppDatabase::writeCloudSnapshot).
    using SnapshotWriter = std::function<void(const std::function<void(std::string_view)>& sink)>;

    // A session counts as expired this long before its "exp", as the hosted service's own
    // clients do, so a token never runs out between the check and the call.
    static constexpr std::int64_t expiryMarginSeconds = 90;

    explicit CloudSyncService(CloudConfig config, const Clock& clock = SystemClock::instance(),
                              CloudTimeouts timeouts = {}, QObject* parent = nullptr);
    ~CloudSyncService() override;

    const CloudConfig& config() const { return m_config; }
    void useTimeouts(const CloudTimeouts& timeouts) { m_timeouts = timeouts; }

    // The exchanges a cloud speaks: the change exchanges only when its health answer announces
    // them, the whole-snapshot ones otherwise.
    static constexpr const char* changesProtocol = "changes-v1";
    static constexpr const char* snapshotProtocol = "snapshot";

    // Never fails: a `connected` or `unavailable` status. An answer of the health procedure also
    // sets the protocol it announced (`syncProtocol`).
    void checkStatus(std::function<void(CloudStatus)> done);
    // `changesProtocol` or `snapshotProtocol` as the last health answer announced; empty before
    // any answer.
    const std::string& syncProtocol() const { return m_syncProtocol; }
    // True when the cloud host name resolves to at least one address in time; never fails. For the
    // local stand-in (a loopback host) true when its port accepts a connection in time.
    void hasInternetConnection(std::function<void(bool)> done);
    void signInWithPassword(const std::string& email, const std::string& password, Reply<CloudAccountSession> done);

    void useSessionTokens(const std::string& accessToken, const std::string& refreshToken);
    void useAccessToken(const std::string& accessToken);
    std::string currentAccessToken() const;
    std::string currentRefreshToken() const;
    // Called each time a refresh or restore took a new session pair, before the call that needed
    // it goes on: refresh tokens rotate, so the pair must be stored at once.
    void onSessionChanged(std::function<void()> hook) { m_onSessionChanged = std::move(hook); }
    // The code of the error a refused session refresh fails with.
    static constexpr const char* refreshRefusedCode = "refresh_refused";

    // The snapshot text is written into the request body at the call.
    void pushSnapshot(const SnapshotWriter& writeSnapshot, Reply<CloudPushResult> done);
    void pushSnapshot(const nlohmann::ordered_json& snapshot, Reply<CloudPushResult> done);
    void pullSnapshot(const std::string& pharmacyId, Reply<CloudPullResult> done);
    // One page of the change exchanges. `body` is the whole push request as the store writes it
    // (AppDatabase::nextChangePushPage); the pull's answer is handed on as its text, which the
    // store parses and stages (AppDatabase::stagePulledChanges).
    void pushChanges(std::string body, Reply<CloudChangePushResult> done);
    void pullChanges(const std::string& pharmacyId, std::int64_t after, std::int64_t limit, Reply<QByteArray> done);

    // The "exp" of a JSON Web Token's payload (no signature check), or none.
    static std::optional<std::int64_t> tokenExpiry(const std::string& token);

private:
    struct Session {
        std::string accessToken;
        std::string refreshToken;
        std::int64_t expiresAt = 0;
    };
    struct Answer {
        int status = 0; // 0: no HTTP answer
        QByteArray body;
        std::string networkError;
        bool timedOut = false;
    };
    using AnswerHandler = std::function<void(Answer)>;

    QNetworkAccessManager& network();
    QNetworkRequest request(const std::string& path) const;
    void send(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
              std::chrono::milliseconds limit, AnswerHandler handler);
    void later(std::function<void()> work);
    std::int64_t nowSeconds() const;
    QDateTime nowUtc() const;

    // Sign-in and refresh answers: the session, or the backend's error.
    std::optional<Session> sessionFrom(const nlohmann::json& body) const;
    static std::exception_ptr backendError(const Answer& answer, const char* fallback);

    void readMemberships(const std::string& userId, const std::string& accessToken,
                         std::function<void(std::exception_ptr, std::vector<CloudPharmacyMembership>)> done);
    void refreshSession(const std::string& refreshToken, std::function<void(std::exception_ptr, Session)> done);
    void restoreOrRefreshSession(std::function<void(std::exception_ptr)> done);
    std::string authToken() const;
    // Restores or refreshes the session, then calls the function; the answer's text on success.
    void invokeFunction(const std::string& name, QByteArray body,
                        std::function<void(std::exception_ptr, QByteArray)> done);

    CloudConfig m_config;
    std::reference_wrapper<const Clock> m_clock;
    CloudTimeouts m_timeouts;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::optional<Session> m_session;
    std::optional<std::string> m_accessToken;
    std::optional<std::string> m_refreshToken;
    std::function<void()> m_onSessionChanged;
    std::string m_syncProtocol;
};

} // namespace tallymed
