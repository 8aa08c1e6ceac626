#include "account/service.hpp"

#include <charconv>
#include <chrono>

#include "base/app_info.hpp"
#include "base/paths.hpp"
#include "net/http.hpp"

namespace ta::account {
namespace {

// The service's answers are small; anything larger is not one of them.
constexpr std::size_t max_answer_bytes = 16 << 20;
constexpr std::chrono::seconds default_answer_deadline{60};
constexpr std::chrono::milliseconds deadline_slack{10};

// $TARNVALE_SERVICE_TIMEOUT (whole seconds, 1 or more) when set, else a minute.
std::chrono::seconds answer_deadline() {
  const std::string text = env_text("TARNVALE_SERVICE_TIMEOUT").value_or("");
  unsigned seconds = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (failure != std::errc() || end != text.data() + text.size() || seconds == 0) return default_answer_deadline;
  return std::chrono::seconds(seconds);
}

struct Answer {
  long status = 0;
  std::optional<Json> json;  // nothing when the body is not JSON
};

// Sends one request; no answer at all is a Network error with
// `connection_error`, none in time one with the deadline's text.
Result<Answer> send(std::string_view path, const std::optional<Json>& body, const std::string& access_token) {
  std::vector<std::string> headers;
  if (!access_token.empty()) headers.push_back("Authorization: Bearer " + access_token);
  const std::optional<std::string> text = body ? std::optional(to_compact_text(*body)) : std::nullopt;
  const std::chrono::seconds deadline = answer_deadline();
  const auto started = std::chrono::steady_clock::now();
  auto response = net::json_request(api_base() + std::string(path), text, headers, max_answer_bytes, deadline);
  if (!response || !response.value().body) {
    // libcurl counts the limit in whole milliseconds, rounded up, so it may
    // give up a moment before the deadline this clock shows.
    if (std::chrono::steady_clock::now() - started >= deadline - deadline_slack)
      return error(ErrorKind::Network, "Tarnvale servers did not answer within " + std::to_string(deadline.count()) +
                                           " s. Check your internet connection.");
    return error(ErrorKind::Network, std::string(connection_error));
  }
  auto json = answer_from_body(response.value().body.value());
  return Answer{response.value().status, json ? std::optional(std::move(json.value())) : std::nullopt};
}

// The answer's signed statement: both of its texts within their bounds, else none.
std::optional<trust::SignedStatement> signed_statement(const Json& answer) {
  auto statement = string_member(answer, "statement"), signature = string_member(answer, "signature");
  if (!statement || statement->empty() || statement->size() > trust::max_statement_text) return std::nullopt;
  if (!signature || signature->empty() || signature->size() > trust::max_signature_text) return std::nullopt;
  return trust::SignedStatement{std::move(*statement), std::move(*signature)};
}

// The text of a refusal: the service's own, else the status.
std::string refusal_text(const Answer& answer) {
  if (auto text = answer.json ? string_member(*answer.json, "error") : std::nullopt; text && !text->empty())
    return *text;
  return "Server returned " + std::to_string(answer.status);
}

}  // namespace

std::string api_base() {
  std::string base = env_text("TARNVALE_API_BASE").value_or(std::string(app_info::vendor_api_base));
  if (base.ends_with('/')) base.pop_back();
  return base;
}

Json to_json(const SignIn& sign_in) {
  return {{"accessToken", sign_in.access_token}, {"refreshToken", sign_in.refresh_token}, {"user", sign_in.user}};
}

Result<SignIn> sign_in_from_json(const Json& value) {
  auto access = string_member(value, "accessToken");
  if (!access || access->empty()) return error(ErrorKind::Corrupt, "no access token");
  SignIn sign_in{*access, string_member(value, "refreshToken").value_or(""), Json::object()};
  if (auto user = value.find("user"); user != value.end() && user->is_object()) sign_in.user = *user;
  return sign_in;
}

Result<SignIn> sign_in(const std::string& email, const std::string& password) {
  auto answer = send("/api/auth/login", Json{{"email", email}, {"password", password}}, "");
  if (!answer) return answer.error();
  // A refusal without a JSON body reads as no connection, as any unreadable answer does.
  if (!answer.value().json) return error(ErrorKind::Network, std::string(connection_error));
  if (!net::is_success_status(answer.value().status))
    return error(ErrorKind::SignIn, string_member(*answer.value().json, "error").value_or("Login failed"));
  auto signed_in = sign_in_from_json(*answer.value().json);
  if (!signed_in) return error(ErrorKind::Network, std::string(connection_error));
  return signed_in;
}

Result<SignIn> renewed_sign_in(const SignIn& current, const Json& answer) {
  auto access = string_member(answer, "accessToken");
  if (!access || access->empty()) return error(ErrorKind::Corrupt, "no access token");
  SignIn renewed = current;
  renewed.access_token = *access;
  if (auto refresh = string_member(answer, "refreshToken"); refresh && !refresh->empty())
    renewed.refresh_token = *refresh;
  if (auto user = answer.find("user"); user != answer.end() && user->is_object()) renewed.user = *user;
  return renewed;
}

Account::Renewal Account::renew_tokens() {
  // Without a refresh token, as after a refused refresh, the service's 401 is the end of the sign-in.
  if (sign_in_.refresh_token.empty()) return Renewal::refused;
  auto answer = send("/api/auth/refresh", Json{{"refreshToken", sign_in_.refresh_token}}, "");
  if (!answer) return Renewal::failed;
  if (answer.value().status == 401 || answer.value().status == 403) return Renewal::refused;
  if (!answer.value().json || !net::is_success_status(answer.value().status)) return Renewal::failed;
  auto renewed = renewed_sign_in(sign_in_, *answer.value().json);
  if (!renewed) return Renewal::failed;
  sign_in_ = std::move(renewed.value());
  if (tokens_changed_) tokens_changed_(sign_in_);
  return Renewal::renewed;
}

Result<Json> Account::request(std::string_view path, const std::optional<Json>& body) {
  auto answer = send(path, body, sign_in_.access_token);
  if (answer && answer.value().status == 401) {
    switch (renew_tokens()) {
      case Renewal::renewed: answer = send(path, body, sign_in_.access_token); break;
      case Renewal::refused:
        if (ended_) ended_(sign_in_);
        break;
      case Renewal::failed: break;
    }
  }
  if (!answer) return answer.error();
  const long status = answer.value().status;
  if (status == 401) return error(ErrorKind::SignIn, refusal_text(answer.value()));
  if (!net::is_success_status(status)) return error(ErrorKind::InvalidInput, refusal_text(answer.value()));
  if (!answer.value().json) return error(ErrorKind::Network, std::string(connection_error));
  return std::move(*answer.value().json);
}

Result<Json> answer_from_body(std::string_view body) {
  // Another program's message: a doubled key counts with its last value, as the page reads it.
  return parse_json_text(body, {}, DuplicateKeys::LastWins);
}

Result<std::vector<CatalogueProduct>> fetch_catalogue(Account& account) {
  auto answer = account.request("/api/plugins/versions");
  if (!answer) return answer.error();
  return catalogue_from_json(answer.value());
}

Result<Download> request_download(Account& account, const std::string& product_id, std::string_view platform,
                                  bool beta_only) {
  auto answer = account.request("/api/downloads/request",
                                Json{{"productId", product_id}, {"platform", platform}, {"betaOnly", beta_only}});
  if (!answer) return answer.error();
  return download_from_json(answer.value());
}

Result<Download> download_from_json(const Json& answer) {
  auto url = string_member(answer, "url"), sha256 = string_member(answer, "sha256");
  if (!url || url->empty() || !sha256 || sha256->empty())
    return error(ErrorKind::Corrupt, std::string(missing_download));
  auto version = string_member(answer, "version");
  if (version && version->empty()) version.reset();
  return Download{*url, *sha256, version, signed_statement(answer)};
}

}  // namespace ta::account
