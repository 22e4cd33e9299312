#pragma once

#include "cloud_store.h"
#include "token_issuer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tallymed::clouddev {

// Answers the cloud backend's exchanges (password sign-in and refresh, the pharmacy_members read,
// the health procedure, the two snapshot functions, the two change functions) over plain HTTP, plus switches for tests
// under /dev/v1/: "POST /dev/v1/override" ({"path", "status", "body", "delay_ms", "count"}: the
// next `count` requests to `path` wait `delay_ms` and, when "status" is given, get that answer
// instead), "POST /dev/v1/token-lifetime" ({"seconds"}), "GET /dev/v1/requests" (what was
// received, without secrets) and "DELETE /dev/v1/requests".
class CloudServer {
public:
    // An empty `tokenSecret` signs with the state file's own secret.
    // `snapshotOnly`: a cloud from before the change exchanges (the health answer does not announce
    // them and their functions are unknown), so a workstation's fallback can be tried.
    CloudServer(CloudStore& store, std::string publishableKey, int tokenLifetimeSeconds, std::string tokenSecret = {},
                bool snapshotOnly = false);

    // Binds to host:port (0 = any free port) and returns the port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when serving failed.
    bool run();
    void stop();

private:
    struct Override {
        std::string path;
        int status = 0; // 0: answer normally after the delay
        std::string body;
        int delayMs = 0;
        int count = 1;
    };

    void routes();
    // Applies a pending override and the key check; true when the request has been answered.
    bool intercept(const httplib::Request& req, httplib::Response& res);
    void log(const httplib::Request& req, const httplib::Response& res);

    void token(const httplib::Request& req, httplib::Response& res);
    void members(const httplib::Request& req, httplib::Response& res);
    void health(const httplib::Request& req, httplib::Response& res);
    void push(const httplib::Request& req, httplib::Response& res);
    void pull(const httplib::Request& req, httplib::Response& res);
    void pushChanges(const httplib::Request& req, httplib::Response& res);
    void pullChanges(const httplib::Request& req, httplib::Response& res);
    void unknownProcedure(const httplib::Request& req, httplib::Response& res);
    void unknownFunction(const httplib::Request& req, httplib::Response& res);

    // The signed-in user of a request's bearer token, or none.
    std::optional<TokenClaims> bearer(const httplib::Request& req) const;
    nlohmann::ordered_json session(const CloudAccount& account);

    CloudStore& m_store;
    TokenIssuer m_tokens;
    std::string m_publishableKey;
    std::atomic<int> m_tokenLifetime;
    bool m_snapshotOnly;
    httplib::Server m_server;

    std::mutex m_devMutex;
    std::vector<Override> m_overrides;
    nlohmann::json m_requests = nlohmann::json::array();
};

} // namespace tallymed::clouddev
