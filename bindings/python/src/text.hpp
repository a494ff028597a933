// Text between the interpreter and the core: str <-> UTF-8, type names.
#pragma once

#include <string>
#include <string_view>

#include "python.hpp"
#include "ref.hpp"

namespace tovrin::py {

// A new str from UTF-8. Invalid sequences (never produced by the core for
// valid input) become U+FFFD rather than failing. Throws PyErrSet.
Ref new_str(std::string_view utf8);

// The UTF-8 text of an exact str (see exact_str: a subclass's length would
// come from its __len__ on PyPy), valid while `exact` lives. A str holding
// lone surrogates raises UnicodeEncodeError. Throws PyErrSet.
std::string_view utf8_of(PyObject* exact);

// A copy of the UTF-8 text that a str or subclass holds. Throws PyErrSet.
std::string text_of(PyObject* str);

// The __qualname__ of the object's type as an exact str, or "unknown" when
// it cannot be read. Never fails except for want of memory (then null,
// error set).
Ref type_qualname(PyObject* obj);

}  // namespace tovrin::py
