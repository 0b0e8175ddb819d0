/*
 * Answers the app's HTTP API entirely in memory. handle() splits the target into path and query,
 * and route() dispatches to the app API, subscription documents, a sign-in approval page or a
 * support page. Pending sign-ins, sessions, subscription tokens, stored action answers,
 * notifications and the current pairing code live in members that the handlers read and change, so
 * answers depend on earlier calls: exchange needs a prior authRequests, and most API paths need a
 * session created by issueSession. Time comes from the injectable clock through now(), and
 * announce_ receives operator lines such as pairing codes and approval links. Accounts, catalogue
 * and config are rebuilt from constants on every call.
 */
#include "tools/dev_service/dev_service_state.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <stdexcept>

namespace zelmor::dev {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The number of rows in the tables inside account(); valid indexes are 0 to 3.
constexpr std::size_t kAccountCount = 4;
// The account whose subscription is the 500-server document, reached through a redirect.
constexpr int kFleetAccount = 3;
constexpr int kFleetServers = 500;
// Page size for notifications(); accounts() always pages by two on its own.
constexpr std::size_t kNotificationsPerPage = 2;
// Every session, however it was obtained, belongs to this one user.
const char* const kUserId = "user_dev_1";

// Unpadded base64url: for example, one byte 0xFF gives "_w", and 32 bytes give 43 characters (ten
// full groups plus three characters for the last two bytes).
std::string base64Url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte yields two characters and two leftover bytes yield three; no '=' padding is
  // added.
  if (size - i == 1) {
    const unsigned v = data[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string base64Standard(const std::string& text) {
  // EVP_EncodeBlock writes padded standard base64 followed by a NUL, hence the +1; for "abcd" the
  // buffer is 9 bytes and 8 are written ("YWJjZA==").
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  // Cutting to the returned length drops the trailing NUL.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// PKCE S256: the SHA-256 of the verifier as unpadded base64url, always 43 characters, compared
// with the stored code_challenge.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64Url(digest, sizeof digest);
}

// A missing key and a non-string value both yield "", so handlers treat a wrong type the same as
// an absent field.
std::string text(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

DevResponse jsonAnswer(const json& value, int status = 200) {
  DevResponse response;
  response.status = status;
  response.body = value.dump();
  return response;
}

// '+' becomes a space, and %XX is decoded only when two hex digits follow; any other '%' is copied
// as is.
std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Example: "a=1&b&&c=x%20y" gives {a:"1", b:"", c:"x y"}; empty pairs are skipped and a repeated
// key keeps its last value.
std::map<std::string, std::string> parseQuery(const std::string& query) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    // find returns npos for the last pair, and min clamps it to the end of the string.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (!pair.empty()) {
      values[percentDecode(pair.substr(0, equals))] =
          equals == std::string::npos ? std::string() : percentDecode(pair.substr(equals + 1));
    }
    // After a trailing '&', start becomes size()+1 and the loop stops.
    start = end + 1;
  }
  return values;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix compares unequal, so the result is false.
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Every error body has the form {"error":{"code":...}}.
DevResponse errorResponse(int status, const std::string& code) {
  return jsonAnswer(json{{"error", {{"code", code}}}}, status);
}

DevServiceState::DevServiceState(DevServiceSettings settings, Announce announce, Clock clock)
    : settings_(std::move(settings)),
      announce_(std::move(announce)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {
  // Runs in the body, after announce_ is initialised, because newPairingCode announces the code.
  pairingCode_ = newPairingCode();
  // The three notifications are timestamped two hours before construction.
  const auto created = iso(now() - 2h);
  notifications_ = {
      {"ntf_welcome", "Welcome to Zelmor", "Your devices can now sign in with the bot.", false,
       created},
      {"ntf_maintenance", "", "Planned maintenance on Friday night.", false, created},
      {"ntf_renew", "Renewal", "Your plan renews in 5 days.", true, created},
  };
}

// Throws if the random source fails; for example, 32 bytes give a 43-character token.
std::string DevServiceState::randomToken(std::size_t bytes) {
  std::vector<unsigned char> data(bytes);
  if (RAND_bytes(data.data(), static_cast<int>(data.size())) != 1) {
    throw std::runtime_error("random source failed");
  }
  return base64Url(data.data(), data.size());
}

std::string DevServiceState::newPairingCode() {
  // Twelve characters of the pairing alphabet (no I, O, 0 or 1), shown in groups of four.
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char data[12];
  if (RAND_bytes(data, sizeof data) != 1) throw std::runtime_error("random source failed");
  std::string code;
  for (std::size_t i = 0; i < sizeof data; ++i) {
    if (i > 0 && i % 4 == 0) code += '-';
    // 256 is a multiple of 32, so byte % 32 picks each character equally often; dashes before
    // indexes 4 and 8 give "XXXX-XXXX-XXXX".
    code += kAlphabet[data[i] % (sizeof kAlphabet - 1)];
  }
  // Every new code is announced, including the replacement made after a redeem.
  announce_("pairing code: " + code);
  return code;
}

// Renders UTC in whole seconds as "YYYY-MM-DDTHH:MM:SSZ"; fractions of a second are dropped.
std::string DevServiceState::iso(std::chrono::system_clock::time_point time) const {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

DevResponse DevServiceState::handle(const DevRequest& request) {
  const std::size_t question = request.target.find('?');
  const std::string path = request.target.substr(0, question);
  const auto query = question == std::string::npos
                         ? std::map<std::string, std::string>{}
                         : parseQuery(request.target.substr(question + 1));
  // A json::exception from parsing or from a typed access in any handler becomes a 400
  // INVALID_REQUEST.
  try {
    return route(request, path, query);
  } catch (const json::exception&) {
    return errorResponse(400, "INVALID_REQUEST");
  }
}

DevResponse DevServiceState::route(const DevRequest& request, const std::string& path,
                                   const std::map<std::string, std::string>& query) {
  static const std::string kApi = "/api/app/v1/";
  // The prefix is removed, so api() sees paths such as "auth/refresh".
  if (startsWith(path, kApi)) return api(request, path.substr(kApi.size()), query);
  if (request.method == "GET" && startsWith(path, "/sub/")) return subscription(path.substr(5));
  if (request.method == "GET" && startsWith(path, "/dev/approve/")) {
    // 13 is the length of "/dev/approve/". Approval does not consume the sign-in; only exchange()
    // removes it.
    const auto it = signIns_.find(path.substr(13));
    if (it == signIns_.end() || now() >= it->second.expiresAt) {
      return DevResponse{404, "text/plain", {}, "no such sign-in request"};
    }
    DevResponse redirect{302, "text/plain", {}, "approved"};
    // Sends the app its callback with the stored state and code, which exchange() later checks.
    redirect.headers["location"] = "zelmor://auth/callback?request_id=" + it->first +
                                   "&state=" + it->second.state + "&code=" + it->second.code;
    return redirect;
  }
  if (request.method == "GET" && path == "/support") {
    return DevResponse{200,
                       "text/html; charset=utf-8",
                       {},
                       "<!doctype html><title>Support</title><p>Zelmor dev support page.</p>"};
  }
  return errorResponse(404, "NOT_FOUND");
}

DevResponse DevServiceState::api(const DevRequest& request, const std::string& path,
                                 const std::map<std::string, std::string>& query) {
  const bool post = request.method == "POST";
  // An empty POST body counts as {}; malformed JSON throws and is answered as 400 by handle(). GET
  // requests are never parsed.
  const json body = post ? json::parse(request.body.empty() ? "{}" : request.body) : json::object();
  // Valid JSON that is not an object, such as "[1]", is rejected here.
  if (post && !body.is_object()) return errorResponse(400, "INVALID_REQUEST");

  // These five paths need no session and are matched before authorize().
  if (!post && path == "config") return config();
  if (post && path == "auth/requests") return authRequests(body);
  if (post && path == "auth/telegram/exchange") return exchange(body);
  if (post && path == "auth/pairing/redeem") return redeem(body);
  if (post && path == "auth/refresh") return refresh(body);

  // Every path below requires a live bearer token.
  const Session* session = authorize(request);
  if (!session) return errorResponse(401, "INVALID_SESSION");
  if (post && path == "auth/logout") {
    // Deactivates every session holding this access token, which also disables its refresh token,
    // since refresh() requires an active session.
    for (auto& s : sessions_) {
      if (s.accessToken == session->accessToken) s.active = false;
    }
    return DevResponse{204, "", {}, ""};
  }
  if (!post && path == "accounts") return accounts(query);
  // 9 is the length of "accounts/" and 20 of "/subscription-source", so a size above 29 means a
  // non-empty id; "accounts/acc_gold/subscription-source" yields "acc_gold".
  if (!post && startsWith(path, "accounts/") && path.size() > 29 &&
      path.compare(path.size() - 20, 20, "/subscription-source") == 0) {
    return subscriptionSource(path.substr(9, path.size() - 29));
  }
  if (!post && path == "products") return products();
  if (post && path == "actions") return action(request, body);
  if (!post && path == "notifications") return notifications(query);
  if (post && startsWith(path, "notifications/") && path.size() > 19 &&
      path.compare(path.size() - 5, 5, "/read") == 0) {
    // "notifications/" is 14 characters and "/read" is 5; marking an already-read notification
    // again still returns {}.
    const std::string id = path.substr(14, path.size() - 19);
    for (auto& n : notifications_) {
      if (n.id == id) {
        n.read = true;
        return jsonAnswer(json::object());
      }
    }
    return errorResponse(404, "NOT_FOUND");
  }
  return errorResponse(404, "NOT_FOUND");
}

const DevServiceState::Session* DevServiceState::authorize(const DevRequest& request) const {
  const auto header = request.headers.find("authorization");
  // The prefix check is case-sensitive, and 7 is the length of "Bearer ".
  if (header == request.headers.end() || !startsWith(header->second, "Bearer ")) return nullptr;
  const std::string token = header->second.substr(7);
  for (const auto& session : sessions_) {
    // A session that is still active but past accessExpiresAt is rejected; the client must
    // refresh.
    if (session.active && session.accessToken == token && now() < session.accessExpiresAt) {
      return &session;
    }
  }
  return nullptr;
}

DevResponse DevServiceState::authRequests(const json& body) {
  // The code is 32 random bytes and is released only through the approval redirect; the request
  // lives five minutes.
  SignInRequest signIn{
      text(body, "code_challenge"), text(body, "state"), text(body, "installation_id"),
      text(body, "redirect_uri"),   randomToken(32),     now() + 5min};
  // Only the S256 method is accepted, and redirect_uri must equal the configured callback exactly.
  if (signIn.challenge.empty() || text(body, "code_challenge_method") != "S256" ||
      signIn.state.empty() || signIn.installationId.empty() ||
      signIn.redirectUri != settings_.callback) {
    return errorResponse(400, "INVALID_REQUEST");
  }
  const std::string requestId = "req_" + randomToken(12);
  const std::string start = "app_login_" + randomToken(24);
  // Stands in for confirming in Telegram: the approval page hands the callback to the app.
  const std::string origin =
      settings_.host + (settings_.port == 443 ? "" : ":" + std::to_string(settings_.port));
  // The approval link goes to the operator through announce_; the client receives only a bot link
  // with an unrelated start token.
  announce_("sign-in request: approve at https://" + origin + "/dev/approve/" + requestId);
  signIns_[requestId] = signIn;
  return jsonAnswer(json{{"request_id", requestId},
                         {"bot_url", "https://t.me/" + settings_.botUsername + "?start=" + start},
                         {"expires_at", iso(signIn.expiresAt)}});
}

DevResponse DevServiceState::exchange(const json& body) {
  const auto it = signIns_.find(text(body, "request_id"));
  if (it == signIns_.end()) return errorResponse(404, "NOT_FOUND");
  const SignInRequest signIn = it->second;
  // Because the entry is removed before checking, a wrong verifier or state forces a completely
  // new sign-in.
  signIns_.erase(it);  // one attempt per request, right or wrong
  if (now() >= signIn.expiresAt || text(body, "state") != signIn.state ||
      text(body, "code") != signIn.code || s256(text(body, "code_verifier")) != signIn.challenge ||
      text(body, "installation_id") != signIn.installationId ||
      text(body, "redirect_uri") != signIn.redirectUri) {
    return errorResponse(401, "INVALID_SESSION");
  }
  return issueSession(kUserId);
}

DevResponse DevServiceState::redeem(const json& body) {
  // The stored code contains dashes, but the client must send it without them, e.g. "ABCDEFGHJKLM"
  // for "ABCD-EFGH-JKLM"; the comparison is case-sensitive.
  std::string expected = pairingCode_;
  expected.erase(std::remove(expected.begin(), expected.end(), '-'), expected.end());
  // A missing installation id and a wrong code both give 404.
  if (text(body, "installation_id").empty() || text(body, "code") != expected) {
    return errorResponse(404, "NOT_FOUND");
  }
  pairingCode_ = newPairingCode();  // a code works once
  return issueSession(kUserId);
}

DevResponse DevServiceState::refresh(const json& body) {
  const std::string token = text(body, "refresh_token");
  for (auto& session : sessions_) {
    // An empty token never matches, even a session whose refresh token were empty.
    if (session.active && !token.empty() && session.refreshToken == token) {
      session.active = false;                     // refresh tokens rotate
      // Without this copy, the reference `session` could dangle after the list grows.
      const std::string userId = session.userId;  // issueSession grows the list
      return issueSession(userId);
    }
  }
  return errorResponse(401, "INVALID_SESSION");
}

DevResponse DevServiceState::issueSession(const std::string& userId) {
  // The access token lasts 15 minutes. The refresh expiry sent to the client is not stored, and
  // session_id and device_id are fresh values that are never kept.
  Session session{userId, randomToken(32), randomToken(32), now() + 15min, true};
  sessions_.push_back(session);
  return jsonAnswer(json{{"access_token", session.accessToken},
                         {"refresh_token", session.refreshToken},
                         {"session_id", "ses_" + randomToken(9)},
                         {"device_id", "dev_" + randomToken(9)},
                         {"access_expires_at", iso(session.accessExpiresAt)},
                         {"refresh_expires_at", iso(now() + 24h * 30)},
                         {"user", {{"id", userId}, {"first_name", "Dev"}, {"username", "dev"}}}});
}

// index must be 0 to 3. Index 2 is the expired account: its cycle and term ended a day ago and
// connect is false. All four share the same usage figures.
json DevServiceState::account(int index) const {
  static const char* const kIds[kAccountCount] = {"acc_gold", "acc_live", "acc_old", "acc_fleet"};
  static const char* const kTitles[kAccountCount] = {"Gold 50 GB", "Pay as you go", "Old plan",
                                                     "Fleet, 500 servers"};
  static const char* const kModes[kAccountCount] = {"quota", "live", "trial", "unlimited"};
  const bool expired = index == 2;
  return json{{"id", kIds[index]},
              {"title", kTitles[index]},
              {"username", std::string("dev_") + kIds[index]},
              {"billing_mode", kModes[index]},
              {"status", expired ? "expired" : "active"},
              {"monthly_fair_usage", 50},
              {"usage",
               {{"unit", "GB"},
                {"used", 12.5},
                {"total", 50},
                {"remaining", 37.5},
                {"as_of", iso(now() - 10min)},
                {"stale", false}}},
              {"cycle_expires_at", iso(now() + (expired ? -24h : 24h * 20))},
              {"term_expires_at", iso(now() + (expired ? -24h : 24h * 80))},
              {"capabilities", {{"connect", !expired}, {"renew", true}, {"refresh", true}}},
              {"reservation", {{"present", false}, {"status", nullptr}}}};
}

DevResponse DevServiceState::accounts(const std::map<std::string, std::string>& query) {
  // Two pages, so that the client's paging is exercised.
  const bool second = query.count("cursor") && query.at("cursor") == "page2";
  json items = json::array();
  if (second) {
    items.push_back(account(2));
    items.push_back(account(kFleetAccount));
    return jsonAnswer(json{{"items", items}, {"next_cursor", nullptr}});
  }
  items.push_back(account(0));
  items.push_back(account(1));
  return jsonAnswer(json{{"items", items}, {"next_cursor", "page2"}});
}

DevResponse DevServiceState::subscriptionSource(const std::string& accountId) {
  // Looks the id up among the four fixed accounts; an unknown id gives 404.
  for (int i = 0; i < static_cast<int>(kAccountCount); ++i) {
    const json object = account(i);
    if (object["id"] != accountId) continue;
    const std::string token = randomToken(18);
    // Every call mints a new token; older tokens stay in the map and keep working.
    subscriptionTokens_[token] = accountId;
    const std::string origin =
        settings_.host + (settings_.port == 443 ? "" : ":" + std::to_string(settings_.port));
    return jsonAnswer(
        json{{"schema_version", 1},
             {"account_id", accountId},
             {"mode", "subscription_url"},
             {"identity_scope", "local_subscription"},
             {"subscription_url", "https://" + origin + "/sub/" + token},
             {"allowed_origin",
              {{"scheme", "https"}, {"host", settings_.host}, {"port", settings_.port}}},
             {"provider_expires_at", iso(now() + 24h * 20)},
             {"account", object}});
  }
  return errorResponse(404, "NOT_FOUND");
}

DevResponse DevServiceState::subscription(const std::string& path) {
  // "/sub/<token>" and, for the fleet account, "/sub/<token>/list" behind a redirect.
  const std::string::size_type slash = path.find('/');
  const std::string token = path.substr(0, slash);
  const bool listPath = slash != std::string::npos && path.substr(slash) == "/list";
  if (slash != std::string::npos && !listPath)
    return DevResponse{404, "text/plain", {}, "not found"};
  const auto it = subscriptionTokens_.find(token);
  if (it == subscriptionTokens_.end()) return DevResponse{404, "text/plain", {}, "not found"};
  // Fleet mode is decided by the account behind the token, not by the path.
  const bool fleet = it->second == account(kFleetAccount)["id"];
  if (fleet && !listPath) {
    DevResponse redirect{302, "text/plain", {}, ""};
    // A relative redirect; a fleet token with "/list" falls through to the list below.
    redirect.headers["location"] = "/sub/" + token + "/list";
    return redirect;
  }
  // Demo nodes point at loopback only; they are for lists and probes, not real traffic.
  const std::string uuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  std::string list;
  if (fleet) {
    // A plain (not Base64) document of 500 servers across a few countries, one in fifty of
    // them unencrypted so that disabled servers show up in long lists too.
    static const char* const kPlaces[] = {
        "%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt", "%F0%9F%87%B3%F0%9F%87%B1%20Amsterdam",
        "%F0%9F%87%AB%F0%9F%87%AE%20Helsinki", "%F0%9F%87%B9%F0%9F%87%B7%20Istanbul"};
    list += "# Fleet document\n";
    for (int i = 0; i < kFleetServers; ++i) {
      // Indexes 49, 99, …, 499 give 10 of the 500 servers with security=none.
      const std::string security = i % 50 == 49 ? "none" : "tls";
      list += "vless://" + uuid + "@127.0." + std::to_string(1 + i / 250) + "." +
              std::to_string(1 + i % 250) + ":" + std::to_string(21000 + i) +
              "?security=" + security + "&type=ws&sni=localhost&path=%2Fws#" + kPlaces[i % 4] +
              "%20" + std::to_string(i + 1) + "\n";
    }
  } else if (const auto own = settings_.accountNodes.find(it->second);
             own != settings_.accountNodes.end()) {
    // Nodes configured for this account take precedence over the shared settings_.nodes list.
    for (const auto& node : own->second) list += node + "\n";
  } else if (!settings_.nodes.empty()) {
    // The demo world's real servers.
    for (const auto& node : settings_.nodes) list += node + "\n";
  } else {
    const char* const kNames[] = {"Frankfurt", "Amsterdam", "Helsinki"};
    for (int i = 0; i < 3; ++i) {
      list += "vless://" + uuid + "@127.0.0." + std::to_string(i + 1) + ":" +
              std::to_string(20443 + i) + "?security=tls&type=ws&sni=localhost&path=%2Fws#" +
              kNames[i] + "\n";
    }
    list += "vless://" + uuid + "@127.0.0.9:20080?security=none&type=tcp#Plain\n";
  }
  // The fleet document is sent as plain text; every other list is standard base64 of the whole
  // text.
  DevResponse response{200, "text/plain; charset=utf-8", {}, fleet ? list : base64Standard(list)};
  // The expiry is sent as Unix seconds, 20 days ahead of the service clock.
  const auto expire =
      std::chrono::duration_cast<std::chrono::seconds>((now() + 24h * 20).time_since_epoch())
          .count();
  // Fixed figures of 1 GiB uploaded, 5 GiB downloaded and 50 GiB total, matching the account usage
  // of 50 GB.
  response.headers["subscription-userinfo"] =
      "upload=1073741824; download=5368709120; total=53687091200; expire=" + std::to_string(expire);
  // The title is base64-encoded behind a "base64:" prefix, so that any characters survive in a
  // header.
  response.headers["profile-title"] = "base64:" + base64Standard("Zelmor " + it->second);
  response.headers["profile-username"] = "dev_" + it->second;
  return response;
}

// Rebuilt on each call, so quote_expires_at is always one hour after the current clock.
json DevServiceState::catalogue() const {
  json items = json::array();
  items.push_back({{"id", "prd_50gb"},
                   {"title", "50 GB, 30 days"},
                   {"price_toman", 149000},
                   {"enabled", true},
                   {"duration_days", 30},
                   {"billing_mode", "quota"},
                   {"quote_expires_at", iso(now() + 1h)}});
  items.push_back({{"id", "prd_unlimited"},
                   {"title", "Unlimited, 30 days"},
                   {"price_toman", 299000},
                   {"enabled", true},
                   {"duration_days", 30},
                   {"billing_mode", "unlimited"},
                   {"quote_expires_at", iso(now() + 1h)}});
  items.push_back({{"id", "prd_live"},
                   {"title", "Pay as you go"},
                   {"price_toman", 0},
                   {"enabled", false},
                   {"billing_mode", "live"},
                   {"quote_expires_at", iso(now() + 1h)}});
  return items;
}

DevResponse DevServiceState::products() {
  return jsonAnswer(json{{"items", catalogue()}});
}

DevResponse DevServiceState::action(const DevRequest& request, const json& body) {
  const auto key = request.headers.find("idempotency-key");
  // The server lowercases header names, so the key may arrive in any case; a missing or empty key
  // gives 400.
  if (key == request.headers.end() || key->second.empty()) {
    return errorResponse(400, "INVALID_REQUEST");
  }
  if (const auto seen = idempotentActions_.find(key->second); seen != idempotentActions_.end()) {
    // A repeated key returns the stored answer regardless of the body; the same key with a
    // different product still gets the first link.
    return DevResponse{200, "application/json", {}, seen->second};
  }
  const std::string type = text(body, "type");
  const std::string productId = text(body, "product_id");
  const std::string accountId = text(body, "account_id");
  // Only two shapes are accepted: OPEN_PURCHASE with a product_id, or OPEN_RENEW with an
  // account_id.
  if ((type != "OPEN_PURCHASE" || productId.empty()) &&
      (type != "OPEN_RENEW" || accountId.empty())) {
    return errorResponse(400, "INVALID_REQUEST");
  }
  // Only what the catalogue sells and the user's own accounts get a checkout.
  if (type == "OPEN_PURCHASE") {
    const json items = catalogue();
    // A product must be both listed and enabled, so "prd_live" gets 404.
    const bool sold = std::any_of(items.begin(), items.end(), [&](const json& product) {
      return product["id"] == productId && product["enabled"] == true;
    });
    if (!sold) return errorResponse(404, "NOT_FOUND");
  } else {
    bool owned = false;
    for (int i = 0; i < static_cast<int>(kAccountCount); ++i)
      owned |= account(i)["id"] == accountId;
    if (!owned) return errorResponse(404, "NOT_FOUND");
  }
  const std::string answer = json{
      {"url", "https://t.me/" + settings_.botUsername + "?start=app_" + randomToken(24)},
      {"expires_at",
       iso(now() + 10min)}}.dump();
  // Only successful answers are stored, so a retry with the same key after an error can still
  // succeed.
  idempotentActions_[key->second] = answer;
  // What a demo script checks to see that a checkout really started (the link stays unprinted).
  announce_("checkout intent: " + type + " for " +
            (type == "OPEN_PURCHASE" ? "product " + productId : "account " + accountId));
  return DevResponse{200, "application/json", {}, answer};
}

DevResponse DevServiceState::notifications(const std::map<std::string, std::string>& query) {
  // Two notifications per page, so that the client pages through them; the cursor is the
  // position of the next page's first item.
  std::size_t start = 0;
  if (const auto cursor = query.find("cursor"); cursor != query.end()) {
    // A non-numeric cursor parses as 0, and one past the end is clamped. With three notifications:
    // no cursor gives items 0 and 1 with next "2", and "2" gives item 2 with next null.
    start = std::min<std::size_t>(std::strtoul(cursor->second.c_str(), nullptr, 10),
                                  notifications_.size());
  }
  const std::size_t end = std::min(start + kNotificationsPerPage, notifications_.size());
  json items = json::array();
  for (std::size_t index = start; index < end; ++index) {
    const auto& n = notifications_[index];
    json item{{"id", n.id}, {"body", n.body}, {"read", n.read}, {"created_at", n.createdAt}};
    // The title is left out when empty, as for the maintenance notice.
    if (!n.title.empty()) item["title"] = n.title;
    // In-app actions as the service sends them; each expires a day from now.
    const std::string endsAt = iso(now() + 24h);
    if (n.id == "ntf_welcome") {
      item["actions"] = json::array({{{"id", "act_servers"},
                                      {"title", "See servers"},
                                      {"type", "OPEN_SERVERS"},
                                      {"ends_at", endsAt},
                                      {"payload", {{"category", "gaming"}}}},
                                     {{"id", "act_plans"},
                                      {"title", "Plans"},
                                      {"type", "OPEN_PURCHASE"},
                                      {"ends_at", endsAt}}});
    } else if (n.id == "ntf_maintenance") {
      item["actions"] = json::array({{{"id", "act_support"},
                                      {"title", "Support page"},
                                      {"type", "OPEN_EXTERNAL_URL"},
                                      {"ends_at", endsAt},
                                      {"payload", {{"url", origin() + "/support"}}}}});
    } else if (n.id == "ntf_renew") {
      item["actions"] = json::array({{{"id", "act_renew"},
                                      {"title", "Renew"},
                                      {"type", "OPEN_RENEW"},
                                      {"ends_at", endsAt},
                                      {"payload", {{"account_id", "acc_gold"}}}}});
    }
    items.push_back(item);
  }
  // next_cursor is the index as a string, or null once the last item has been sent.
  json next = end < notifications_.size() ? json(std::to_string(end)) : json(nullptr);
  return jsonAnswer(json{{"items", items}, {"next_cursor", next}});
}

std::string DevServiceState::origin() const {
  // The same origin rule as elsewhere: the port is omitted only when it is 443.
  return "https://" + settings_.host +
         (settings_.port == 443 ? "" : ":" + std::to_string(settings_.port));
}

DevResponse DevServiceState::config() {
  const std::string origin = this->origin();
  // Built on each call, so expires_at always lies one day after the current clock.
  return jsonAnswer(json{
      {"schema_version", 1},
      {"revision", "dev-1"},
      {"expires_at", iso(now() + 24h)},
      {"min_app_version_code", 1},
      {"recommended_app_version_code", 20},
      {"maintenance", false},
      {"maintenance_message", nullptr},
      {"support_url", origin + "/support"},
      {"support_title", "Support"},
      {"support_body", "Write to the bot and we answer within a day."},
      {"support_button", "Open support"},
      {"promo_title", "Double data weekend"},
      {"promo_body", "Renew before Sunday and get twice the data."},
      {"promo_url", origin + "/support"},
      {"recommendations_enabled", true},
      {"hide_failed_servers", false},
      {"recommended_ping_ms", 160},
      {"server_labels", {{"Frankfurt", "Gaming"}, {"Amsterdam", "Streaming"}}},
      {"feature_flags",
       {{"smart_connect", true},
        {"gaming", true},
        {"streaming", true},
        {"bot_checkout", true},
        {"promo", true},
        {"support", true},
        {"push", false}}},
  });
}

}  // namespace zelmor::dev
