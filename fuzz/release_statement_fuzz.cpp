// Arbitrary bytes as a release statement: read, it is refused with its reason
// or gives fields that keep their promises (a known kind, a plug-in's slug,
// a lower-case digest, printable texts). The same bytes split at the first
// line break as a statement's and a signature's base64 never pass a key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/sha256.hpp"
#include "trust/release_statement.hpp"

using namespace ta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto read = trust::read_statement(input);
  if (read) {
    const trust::ReleaseStatement& statement = read.value();
    if (statement.kind != "plugin" && statement.kind != "manager") std::abort();
    if (statement.kind == "plugin" && statement.slug.empty()) std::abort();
    if (statement.version.empty() || statement.platform.empty() || !is_hex_sha256(statement.sha256)) std::abort();
  } else if (read.error().kind != ErrorKind::Untrusted || !read.error().message.starts_with(trust::release_refused)) {
    std::abort();
  }

  static const auto keys = trust::ReleaseKeys::parse("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=").value();
  const auto line_break = input.find('\n');
  const trust::SignedStatement signed_statement{
      std::string(input.substr(0, line_break)),
      std::string(line_break == std::string_view::npos ? "" : input.substr(line_break + 1))};
  static const std::string digest(64, 'a');
  const trust::Expected expected{.kind = "plugin", .slug = "drift-delay", .platform = "macos-arm64", .sha256 = digest};
  if (check_release(keys, signed_statement, expected)) std::abort();
  return 0;
}
