/*
 * Decides whether a signed statement vouches for the package about to be used. check_release
 * decodes the two base64 texts, verifies the signature over the decoded bytes, and only then has
 * read_statement parse those same bytes as JSON. The fields are next compared with what the caller
 * expects, and the first mismatch becomes the error. The time helpers convert between ISO 8601 UTC
 * text and the system clock for the expiry test and its message.
 */
#include "trust/release_statement.hpp"

#include "base/json.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/version.hpp"

namespace ta::trust {
namespace {

constexpr std::size_t max_field_length = 256;
constexpr int max_depth = 4;

Error refused(std::string why) { return error(ErrorKind::Untrusted, std::string(release_refused) + ": " + why); }
Error unreadable(std::string_view why) { return refused("the statement cannot be read (" + std::string(why) + ")"); }

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at)
    if (control_character_at(text, at) != 0) return true;
  return false;
}

// A text field: present when `required`, at most a line of printable text.
Result<std::optional<std::string>> text_field(const Json& object, std::string_view key, bool required) {
  // There are three outcomes: an error, an empty optional for an absent optional field, or the
  // text. A JSON null counts as present and fails the string test, so an optional field has to be
  // left out rather than set to null.
  const auto member = object.find(key);
  if (member == object.end()) {
    if (required) return unreadable("no `" + std::string(key) + "`");
    return std::optional<std::string>();
  }
  if (!member->is_string()) return unreadable("`" + std::string(key) + "` must be text");
  const std::string& text = member->get_ref<const std::string&>();
  if (text.empty() || text.size() > max_field_length || has_control_character(text))
    return unreadable("`" + std::string(key) + "` is empty, too long or not printable");
  return std::optional<std::string>(text);
}

Result<std::optional<Clock::time_point>> time_field(const Json& object, std::string_view key) {
  auto text = text_field(object, key, false);
  if (!text) return text.error();
  if (!text.value()) return std::optional<Clock::time_point>();
  auto when = parse_iso_utc(*text.value());
  if (!when) return unreadable("`" + std::string(key) + "` is not an ISO 8601 UTC time from 1970 to 2200");
  return std::optional<Clock::time_point>(*when);
}

// `digits` decimal digits at `text[at]`, as a number.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  // Callers ask for at most 9 digits, and 999999999 still fits a 32-bit int; a longer run could
  // overflow. Signs and blanks are refused because each character must be a digit.
  int value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<Clock::time_point> parse_iso_utc(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction]Z
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text.back() != 'Z')
    return std::nullopt;
  const auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  const auto hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  // The clock counts nanoseconds from 1970 and ends in 2262.
  if (!year || !month || !day || !hour || !minute || !second || *year < 1970 || *year > 2200 || *hour > 23 ||
      *minute > 59 || *second > 59)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // The ranges of month and day are left to this test, which knows month lengths and leap years:
  // month 13 and 30 February both fail here.
  if (!date.ok()) return std::nullopt;
  std::chrono::nanoseconds fraction{0};
  if (text.size() > 20) {
    // The fraction lies between the dot at index 19 and the final Z. "29.Z" gives no digits and is
    // refused, as are more than 9, which nanoseconds could not hold.
    const std::string_view digits = text.substr(20, text.size() - 21);
    if (text[19] != '.' || digits.empty() || digits.size() > 9) return std::nullopt;
    const auto value = digits_at(digits, 0, digits.size());
    if (!value) return std::nullopt;
    fraction = std::chrono::nanoseconds(*value);
    // Scales the digits up to nanoseconds: ".5" reads as 5 and is multiplied by 10 eight times,
    // giving 500000000, while ".123" takes six rounds to reach 123000000.
    for (std::size_t scale = digits.size(); scale < 9; ++scale) fraction *= 10;
  } else if (text[19] != 'Z') {
    return std::nullopt;
  }
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second) + std::chrono::duration_cast<Clock::duration>(fraction);
}

std::string iso_utc_text(Clock::time_point when) {
  // Rounding down rather than towards zero keeps the nanosecond part from going negative, even
  // before 1970: a quarter second before the epoch becomes second -1 plus 750000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when - seconds);
  return iso_utc(timespec{static_cast<time_t>(seconds.time_since_epoch().count()), static_cast<long>(nanos.count())});
}

Result<ReleaseStatement> read_statement(std::string_view bytes) {
  if (bytes.size() > max_statement_bytes)
    return unreadable("larger than " + std::to_string(max_statement_bytes) + " bytes");
  const JsonEventCheck shallow = [](int depth, Json::parse_event_t, const Json&) -> std::optional<std::string> {
    if (depth > max_depth) return "nested too deeply";
    return std::nullopt;
  };
  // Repeated keys are refused so that one statement cannot carry two values for a field, such as
  // two digests, and mean different things to different readers.
  auto parsed = parse_json_text(bytes, shallow, DuplicateKeys::Refuse);
  if (!parsed) return unreadable(parsed.error().message);
  const Json& json = parsed.value();
  if (!json.is_object()) return unreadable("not an object");

  ReleaseStatement statement;
  auto kind = text_field(json, "kind", true);
  if (!kind) return kind.error();
  statement.kind = *kind.value();
  if (statement.kind != "plugin" && statement.kind != "manager") return unreadable("`kind` must be plugin or manager");
  // Only a plug-in has to name a slug. A manager statement without one gets the empty slug, which
  // is what check_release expects for the manager; one that does carry a slug keeps it and fails
  // that comparison.
  auto slug = text_field(json, "slug", statement.kind == "plugin");
  auto version = text_field(json, "version", true);
  auto platform = text_field(json, "platform", true);
  auto sha256 = text_field(json, "sha256", true);
  // All four fields have been read by now, and the first failure in this order is reported. Past
  // this loop the required ones are known to hold a value, so they can be dereferenced.
  for (const auto* field : {&slug, &version, &platform, &sha256})
    if (!*field) return field->error();
  statement.slug = slug.value().value_or("");
  statement.version = *version.value();
  statement.platform = *platform.value();
  // Lowering the case first lets a digest written in capitals through and keeps the stored form
  // uniform.
  statement.sha256 = ascii_lower(*sha256.value());
  if (!is_hex_sha256(statement.sha256)) return unreadable("`sha256` must be 64 hexadecimal digits");

  if (const auto size = json.find("size"); size != json.end()) {
    // Negative numbers, fractions and quoted digits are not unsigned JSON integers, so they are
    // refused rather than converted.
    if (!size->is_number_unsigned()) return unreadable("`size` must be a whole number of bytes");
    statement.size = size->get<std::uint64_t>();
  }
  auto issued = time_field(json, "issuedAt");
  if (!issued) return issued.error();
  auto expires = time_field(json, "expiresAt");
  if (!expires) return expires.error();
  statement.issued_at = issued.value();
  statement.expires_at = expires.value();
  return statement;
}

Result<std::optional<ReleaseStatement>> check_release(const ReleaseKeys& keys,
                                                      const std::optional<SignedStatement>& signed_statement,
                                                      const Expected& expected) {
  // An empty optional in a successful result means that nothing was checked, which callers can
  // tell apart from a verified statement.
  if (keys.empty()) return std::optional<ReleaseStatement>();
  if (!signed_statement || signed_statement->statement.empty()) return refused("no signed statement came with it");
  // This bounds the work before decoding. The limit is 21848 characters, which can decode to as
  // many as 16386 bytes, so read_statement still applies its own limit of 16384.
  if (signed_statement->statement.size() > max_statement_text) return unreadable("too long");
  const auto bytes = base64_decode(signed_statement->statement);
  if (!bytes) return unreadable("not base64");
  const auto signature = base64_decode(signed_statement->signature);
  // The signature has to be verified before read_statement runs, so that unsigned bytes never
  // reach the JSON parser. It covers the decoded bytes, not their base64 text.
  if (!signature || !keys.signed_by_one(*bytes, *signature)) return refused("the signature is not by the maker's key");

  auto read = read_statement(*bytes);
  if (!read) return read.error();
  const ReleaseStatement& statement = read.value();
  if (statement.kind != expected.kind)
    return refused("the statement is for a " + statement.kind + " release, not a " + std::string(expected.kind) +
                   " one");
  if (statement.slug != expected.slug)
    return refused("the statement is for the plug-in " + statement.slug + ", not " + std::string(expected.slug));
  if (statement.platform != expected.platform)
    return refused("the statement is for " + statement.platform + ", not " + std::string(expected.platform));
  if (!digests_match(statement.sha256, expected.sha256))
    return refused("the statement names another package (its SHA-256 differs)");
  // An exact text comparison, made only when the caller names a version. The downgrade test
  // further down compares parsed versions instead.
  if (expected.version && statement.version != *expected.version)
    return refused("the statement is for version " + statement.version + ", not " + std::string(*expected.version));
  // With an expiry of 12:00:00 the statement still passes at 12:05:00 and is refused after that.
  // Without a given time or an expiry in the statement, this test is skipped.
  if (expected.now && statement.expires_at && *expected.now > *statement.expires_at + clock_skew_allowance)
    return refused("the statement expired at " + iso_utc_text(*statement.expires_at));
  // Only a lower version is refused, so installing the same version again passes. The error is
  // built directly because older_than_installed already starts with the "release refused" lead
  // that refused() would add a second time.
  if (expected.installed_version && !expected.allow_downgrade &&
      parse_semver(statement.version) < parse_semver(*expected.installed_version))
    return error(ErrorKind::Untrusted, std::string(older_than_installed) + " " +
                                           std::string(*expected.installed_version) + " (this is " + statement.version +
                                           ")");
  return std::optional<ReleaseStatement>(statement);
}

}  // namespace ta::trust
