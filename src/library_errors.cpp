// The standard library's own error raisers, for the setup program alone. libstdc++ keeps
// them in one object whose exception classes hold reference-counted strings; linking it
// brings in a second string implementation and, through it, much of the library (about
// 90 KB of setup.exe). These raise the same kinds of error with the same texts: a
// std::bad_alloc for memory, else an exception whose what() is the library's text. The
// program catches std::exception and its own error types only.
//
// Should a newer library call a raiser missing here, the link fails with a duplicate
// definition rather than changing anything quietly.
#include <new>

#include "system/failure.hpp"
#include "system/text.hpp"

namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_length_error(const char* text) { throw quill::Failure(text); }
void __throw_logic_error(const char* text) { throw quill::Failure(text); }
void __throw_out_of_range(const char* text) { throw quill::Failure(text); }
void __throw_out_of_range_fmt(const char* format, ...) { throw quill::Failure(format); }
void __throw_invalid_argument(const char* text) { throw quill::Failure(text); }
void __throw_system_error(int code) { throw quill::Failure("system error " + quill::Int64ToText(code)); }
void __throw_bad_function_call() { throw quill::Failure("bad function call"); }

}  // namespace std
