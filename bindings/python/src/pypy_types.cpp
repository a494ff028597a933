// The classes on PyPy. A class made from a spec there is a heap type: its
// attributes can be set and deleted, subclasses are accepted whatever the
// flags say, and object.__setattr__ can move an instance to another heap
// type, whose getters would then read the wrong record. So on PyPy each class
// is a static type from the same slots, with a metaclass that refuses
// subclasses and changes to the class. What PyPy still allows (an attribute
// dict behind object.__setattr__, weak references, type.__delattr__) it
// allows for every type of an extension.
#include "types.hpp"  // first: it brings PYPY_VERSION

#ifdef PYPY_VERSION

#include <stdexcept>
#include <vector>

#include "stored.hpp"

namespace tovrin::py::types {
namespace {

// An attribute name as the text it holds: PyPy formats and looks up a str
// subclass by the length its __len__ claims. Null with the error set.
Ref name_text(PyObject* name) {
  if (!PyUnicode_Check(name)) return Ref::borrow(name);
  return Ref(guard([&] { return exact_str(name).release(); }));
}

// Worded as CPython words these refusals for its immutable types.
int refuse_class_change(PyObject* cls, PyObject* given, PyObject* /*value*/) {
  Ref name = name_text(given);
  if (!name) return -1;
  PyErr_Format(PyExc_TypeError, "cannot set '%U' attribute of immutable type '%s'", name.get(),
               reinterpret_cast<PyTypeObject*>(cls)->tp_name);
  return -1;
}

// The metaclass's constructor: type(name, bases, namespace) with one of the
// classes among the bases, or any other call.
PyObject* refuse_subclass(PyTypeObject* /*meta*/, PyObject* args, PyObject* /*kwargs*/) {
  PyObject* bases = PyTuple_Size(args) == 3 ? PyTuple_GetItem(args, 1) : nullptr;
  if (bases != nullptr && PyTuple_Check(bases)) {
    for (Py_ssize_t i = 0; i < PyTuple_Size(bases); ++i) {
      PyObject* base = PyTuple_GetItem(bases, i);
      if (PyType_Check(base) && Py_TYPE(base)->tp_new == refuse_subclass) {
        PyErr_Format(PyExc_TypeError, "type '%s' is not an acceptable base type",
                     reinterpret_cast<PyTypeObject*>(base)->tp_name);
        return nullptr;
      }
    }
  }
  PyErr_SetString(PyExc_TypeError, "cannot create new classes of this metaclass");
  return nullptr;
}

int refuse_setattr(PyObject* self, PyObject* given, PyObject* /*value*/) {
  Ref name = name_text(given);
  if (!name) return -1;
  PyTypeObject* type = Py_TYPE(self);
  if (PyObject_HasAttr(reinterpret_cast<PyObject*>(type), name.get())) {
    PyErr_Format(PyExc_AttributeError, "attribute '%U' of '%s' objects is not writable", name.get(),
                 type->tp_name);
  } else {
    PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", type->tp_name,
                 name.get());
  }
  return -1;
}

// Hides the attribute dict that PyPy gives every instance; it stays empty.
PyObject* no_dict(PyObject* self, void* /*closure*/) {
  PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '__dict__'",
               Py_TYPE(self)->tp_name);
  return nullptr;
}

PyTypeObject* final_meta() {
  static PyTypeObject* meta = [] {
    auto* m = new PyTypeObject{};  // lives for the process
    Py_SET_REFCNT(m, 1);
    m->tp_name = "builtins.FinalType";
    m->tp_base = &PyType_Type;
    m->tp_basicsize = PyType_Type.tp_basicsize;
    m->tp_itemsize = PyType_Type.tp_itemsize;
    m->tp_flags = Py_TPFLAGS_DEFAULT;
    m->tp_setattro = refuse_class_change;
    m->tp_new = refuse_subclass;
    if (PyType_Ready(m) < 0) throw PyErrSet{};
    return m;
  }();
  return meta;
}

}  // namespace

PyTypeObject* new_class(const char* name, const PyType_Slot* slots) {
  auto* type = new PyTypeObject{};  // lives for the process, as a heap type would
  Py_SET_REFCNT(type, 1);
  Py_SET_TYPE(type, final_meta());
  type->tp_name = name;
  type->tp_basicsize = sizeof(Holder);
  type->tp_flags = Py_TPFLAGS_DEFAULT;
  type->tp_setattro = refuse_setattr;
  auto* getset = new std::vector<PyGetSetDef>();
  for (const PyType_Slot* s = slots; s->slot != 0; ++s) {
    switch (s->slot) {
      case Py_tp_dealloc: type->tp_dealloc = reinterpret_cast<destructor>(s->pfunc); break;
      case Py_tp_new: type->tp_new = reinterpret_cast<newfunc>(s->pfunc); break;
      case Py_tp_repr: type->tp_repr = reinterpret_cast<reprfunc>(s->pfunc); break;
      case Py_tp_doc: type->tp_doc = static_cast<const char*>(s->pfunc); break;
      case Py_tp_methods: type->tp_methods = static_cast<PyMethodDef*>(s->pfunc); break;
      case Py_tp_getset:
        for (auto* g = static_cast<PyGetSetDef*>(s->pfunc); g->name != nullptr; ++g) {
          getset->push_back(*g);
        }
        break;
      default: throw std::logic_error("class slot without a static-type field");
    }
  }
  getset->push_back({"__dict__", no_dict, nullptr, nullptr, nullptr});
  getset->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  type->tp_getset = getset->data();
  if (PyType_Ready(type) < 0) throw PyErrSet{};
  return type;
}

void free_instance(PyObject* self) {
  // A static type: no slot lookup, and instances hold no reference to it.
  Py_TYPE(self)->tp_free(self);
}

}  // namespace tovrin::py::types

#endif
