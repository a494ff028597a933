// Recognising JSON text that already is its own canonical form, so that a
// value read from it can be hashed from the text without being written out
// again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrin::canonical::detail {

// For `text` holding well-formed JSON with a value starting at `pos`: the end
// of that value when its bytes are exactly what canonicalize() writes for
// the value the parser reads from them; npos when they are not, or might not
// be (a false npos only costs speed). Never call it on text the parser has
// not accepted: it checks canonical form, not syntax.
std::size_t canonical_value_end(std::string_view text, std::size_t pos);

}  // namespace tovrin::canonical::detail
