#pragma once
// The vendor's web service as the command-line program speaks to it: the same
// requests, answers and texts as the page's client, and the page's rule for a
// stale token (a 401 refreshes the tokens once and sends the request again).
// Each call gets an answer within a minute ($TARNVALE_SERVICE_TIMEOUT seconds
// when set) or is given up as a Network error.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/library.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "trust/release_statement.hpp"

namespace ta::account {

// What the page shows when the service cannot be reached or its answer is not JSON.
inline constexpr std::string_view connection_error =
    "Could not connect to Tarnvale servers. Check your internet connection.";
inline constexpr std::string_view missing_download = "Missing download URL or checksum";

// $TARNVALE_API_BASE when set, else the service the page is built against;
// a trailing "/" is dropped.
std::string api_base();

// What a sign-in gives: the token pair and the service's record of the user.
struct SignIn {
  std::string access_token;
  std::string refresh_token;
  Json user = Json::object();
};

// {"accessToken", "refreshToken", "user"}, as the service sends them.
Json to_json(const SignIn& sign_in);
// The error names what is missing, and is Corrupt.
Result<SignIn> sign_in_from_json(const Json& value);
// `current` with what a refresh's answer brings: a new access token, and the
// refresh token and user when it sends them. Error: "no access token" (Corrupt).
Result<SignIn> renewed_sign_in(const SignIn& current, const Json& answer);

// Signs in with the e-mail and password exactly as given. A refusal is a
// SignIn error with the service's text ("Login failed" when it sent none); no
// connection, or an answer that is not JSON, is a Network error with
// `connection_error`.
Result<SignIn> sign_in(const std::string& email, const std::string& password);

// The requests of one signed-in user. `tokens_changed` is told each new token
// pair a refresh brings, so that it can be kept; `ended` is told the sign-in
// whose refresh the service refused (401 or 403), as the page signs out then,
// so that a kept copy can be forgotten.
class Account {
 public:
  Account(SignIn sign_in, std::function<void(const SignIn&)> tokens_changed,
          std::function<void(const SignIn&)> ended = {})
      : sign_in_(std::move(sign_in)), tokens_changed_(std::move(tokens_changed)), ended_(std::move(ended)) {}

  const SignIn& current() const { return sign_in_; }

  // GETs `path` (or POSTs `body` to it) below the API base with the access
  // token; on a 401, refreshes the tokens once and sends it again. Answers the
  // JSON of a 2xx answer. Errors: `connection_error` (Network) when nothing or
  // no JSON came; a 401 after the refresh is a SignIn error, another refusal
  // an InvalidInput one, each with the service's text, else "Server returned {status}".
  Result<Json> request(std::string_view path, const std::optional<Json>& body = std::nullopt);

 private:
  enum class Renewal { renewed, refused, failed };
  Renewal renew_tokens();

  SignIn sign_in_;
  std::function<void(const SignIn&)> tokens_changed_, ended_;
};

// The JSON of a body the service answered with, read as the page reads it (a
// doubled key counts with its last value); an error when it is not JSON.
Result<Json> answer_from_body(std::string_view body);

// The catalogue (GET /api/plugins/versions). A product that does not have the
// expected shape is left out, as the page leaves it out.
Result<std::vector<CatalogueProduct>> fetch_catalogue(Account& account);

struct Download {
  std::string url;
  std::string sha256;
  std::optional<std::string> version;
  // The maker's signed statement for the package, when the service signs.
  std::optional<trust::SignedStatement> release;
};

// Where to download a product's build for `platform` from, and its checksum
// (POST /api/downloads/request). Error besides the request's: `missing_download`.
Result<Download> request_download(Account& account, const std::string& product_id, std::string_view platform,
                                  bool beta_only);
// The download request's answer read; error: `missing_download` (Corrupt).
// Its `statement` and `signature` are taken together or not at all: both
// texts, neither empty nor longer than any statement or signature is.
Result<Download> download_from_json(const Json& answer);

}  // namespace ta::account
