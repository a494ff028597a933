// RFC 8785 canonical JSON: the bytes behind every signature and digest.
#pragma once

#include <string>

#include "tovrin/error.hpp"
#include "tovrin/json.hpp"

namespace tovrin::canonical {

// Members sorted by UTF-16 code units, minimal escaping, ECMAScript number
// text. Integers held as integers must stay within 2^53 - 1 in magnitude;
// otherwise (and for values nested beyond json::kWriteDepthLimit) the result
// is a Canonicalize error and no text.
Result<std::string> canonicalize(const json::JsonValue& value);

}  // namespace tovrin::canonical
