// New lists, made whole.
#pragma once

#include <vector>

#include "python.hpp"
#include "ref.hpp"

namespace tovrin::py {

// A new list of `items`, made only once every item exists. Making an item
// can run a collection, and a finalizer could reach a list filled as it goes
// through gc.get_objects() and read its empty places. Throws PyErrSet.
Ref new_list(std::vector<Ref> items);

}  // namespace tovrin::py
