/*
 * Pins the text for HTTP status codes, including one, 299, that gets no reason phrase.
 */
#include "net/status_text.hpp"

#include <gtest/gtest.h>

namespace ta::net {
namespace {

TEST(StatusText, NumberAndStandardReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(299), "299");
}

}  // namespace
}  // namespace ta::net
