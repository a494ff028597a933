// Text between the interpreter and the core: str <-> UTF-8, type names.
#pragma once

#include <string_view>

#include "python.hpp"
#include "ref.hpp"

namespace tovrin::py {

// A new str from UTF-8. Invalid sequences (never produced by the core for
// valid input) become U+FFFD rather than failing. Throws PyErrSet.
Ref new_str(std::string_view utf8);

// The UTF-8 text of a str, valid while `str` lives. A str holding lone
// surrogates raises UnicodeEncodeError. Throws PyErrSet.
std::string_view utf8_of(PyObject* str);

// The __qualname__ of the object's type, or "unknown" when it cannot be
// read. Never fails except for want of memory (then null, error set).
Ref type_qualname(PyObject* obj);

}  // namespace tovrin::py
