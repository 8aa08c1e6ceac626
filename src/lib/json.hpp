#pragma once
// One JSON type for the whole program: ordered, so records keep their key order
// when written.

#include <nlohmann/json.hpp>

namespace ta {
using Json = nlohmann::ordered_json;
}
