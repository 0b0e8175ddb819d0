#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelmor::dev {

// One HTTP exchange as the dev service sees it, stripped of the transport.
struct DevRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct DevResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::map<std::string, std::string> headers;
  std::string body;
};

struct DevServiceSettings {
  std::string host = "localhost";  // the host name the client uses; also in subscription links
  int port = 443;
  std::string botUsername = "halzelmorbot";
  std::string callback = "https://localhost/auth/callback";
  // The subscription document's links; loopback demo nodes when empty.
  std::vector<std::string> nodes;
  // Links of one account's document instead of `nodes`, by account id.
  std::map<std::string, std::vector<std::string>> accountNodes;
};

// The service's API with in-memory data: sign-in (bot flow and pairing), sessions, accounts
// with subscription sources and subscription documents, products, checkout actions,
// notifications and the public configuration. Deterministic apart from its random secrets.
class DevServiceState {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Called with lines worth showing to the developer (pairing codes, callback links).
  using Announce = std::function<void(const std::string&)>;

  DevServiceState(DevServiceSettings settings, Announce announce, Clock clock = {});

  DevResponse handle(const DevRequest& request);
  const std::string& pairingCode() const { return pairingCode_; }
  // The port the server ended up on; links to the service name it when it is not 443.
  void setPort(int port) { settings_.port = port; }

 private:
  struct SignInRequest {
    std::string challenge;
    std::string state;
    std::string installationId;
    std::string redirectUri;
    std::string code;
    std::chrono::system_clock::time_point expiresAt;
  };
  struct Session {
    std::string userId;
    std::string accessToken;
    std::string refreshToken;
    std::chrono::system_clock::time_point accessExpiresAt;
    bool active = true;
  };
  struct Notification {
    std::string id;
    std::string title;
    std::string body;
    bool read = false;
    std::string createdAt;
  };

  DevResponse route(const DevRequest& request, const std::string& path,
                    const std::map<std::string, std::string>& query);
  DevResponse api(const DevRequest& request, const std::string& path,
                  const std::map<std::string, std::string>& query);
  DevResponse authRequests(const nlohmann::json& body);
  DevResponse exchange(const nlohmann::json& body);
  DevResponse redeem(const nlohmann::json& body);
  DevResponse refresh(const nlohmann::json& body);
  DevResponse issueSession(const std::string& userId);
  DevResponse accounts(const std::map<std::string, std::string>& query);
  DevResponse subscriptionSource(const std::string& accountId);
  DevResponse subscription(const std::string& path);
  DevResponse products();
  DevResponse action(const DevRequest& request, const nlohmann::json& body);
  DevResponse notifications(const std::map<std::string, std::string>& query);
  DevResponse config();
  const Session* authorize(const DevRequest& request) const;

  nlohmann::json account(int index) const;
  // The products on sale, as the products answer lists them.
  nlohmann::json catalogue() const;
  std::string randomToken(std::size_t bytes);
  std::string newPairingCode();
  std::string iso(std::chrono::system_clock::time_point time) const;
  // "https://<host>[:port]", the service's own address.
  std::string origin() const;
  std::chrono::system_clock::time_point now() const { return clock_(); }

  DevServiceSettings settings_;
  Announce announce_;
  Clock clock_;
  std::string pairingCode_;
  std::map<std::string, SignInRequest> signIns_;
  std::vector<Session> sessions_;
  std::vector<Notification> notifications_;
  std::map<std::string, std::string> subscriptionTokens_;  // token -> account id
  std::map<std::string, std::string> idempotentActions_;   // key -> answer
};

DevResponse errorResponse(int status, const std::string& code);

}  // namespace zelmor::dev
