/*
 * Makes the module's exception classes and turns the core's failures into them. A failure's kind
 * picks the class, its message becomes the text, and the error travels through C++ as
 * error_already_set.
 */
#include "python/errors.h"

namespace vantrel16py {

Exceptions exceptions;

py::handle defineException(py::module_& m, const char* name, const char* doc, const py::tuple& bases)
{
    const std::string qualified = std::string("vantrel16.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (!type)
        throw py::error_already_set();
    // add_object takes a reference of its own. The one from creation is not released, so the
    // returned handle stays valid even if the module's attribute is deleted.
    m.add_object(name, type);
    return type;
}

[[noreturn]] void raise(py::handle type, const std::string& message)
{
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

py::handle exceptionFor(board::Failure::Kind kind)
{
    using Kind = board::Failure::Kind;
    switch (kind) {
    case Kind::NotFound: return exceptions.notFound;
    case Kind::Ambiguous: return exceptions.ambiguous;
    case Kind::AccessDenied: return exceptions.accessDenied;
    case Kind::Timeout: return exceptions.timeout;
    default: break;  // the board failed us
    }
    return exceptions.boardError;
}

[[noreturn]] void raise(const board::Failure& failure)
{
    raise(exceptionFor(failure.kind), failure.message);
}

[[noreturn]] void raiseClosed()
{
    throw py::value_error("I/O operation on closed board");
}

}  // namespace vantrel16py
