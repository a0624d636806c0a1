#pragma once
// Tcl_Obj ownership and the UTF-8 boundary.
//
// Everything handed to Tcl goes through Obj, built from UTF-8 with
// Tcl_ExternalToUtfDString, so NUL bytes and characters above U+FFFF
// (which Tcl 8.6 keeps as surrogate pairs) survive the trip. Obj::str()
// converts back the same way. No text is ever spliced into a script.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct Tcl_Obj;
struct Tcl_Interp;

namespace ostrel::tk {

// Owning, reference-counted handle to a Tcl_Obj (null allowed).
class Obj {
 public:
  Obj() = default;
  // Takes a new reference to `o` (may be null).
  explicit Obj(Tcl_Obj* o);
  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(const Obj& other);
  Obj& operator=(Obj&& other) noexcept;
  ~Obj();

  // Constructors from C++ values; text is UTF-8.
  static Obj from_utf8(std::string_view utf8);
  static Obj from_int(long long v);
  static Obj from_double(double v);
  static Obj from_bool(bool v);
  // A proper Tcl list of the given elements (elements stay separate words).
  static Obj list(const std::vector<Obj>& elements);
  static Obj list_of_strings(const std::vector<std::string>& elements);

  Tcl_Obj* get() const { return obj_; }
  explicit operator bool() const { return obj_ != nullptr; }

  // Conversions; the numeric ones throw TkError when the value does not parse.
  std::string str() const;  // UTF-8 ("" for a null Obj)
  long long to_int() const;
  double to_double() const;
  bool to_bool() const;
  std::vector<Obj> elements() const;             // throws TkError if not a list
  std::vector<std::string> string_list() const;  // elements as UTF-8

 private:
  Tcl_Obj* obj_ = nullptr;
};

// UTF-8 <-> Tcl internal form (exposed for tests and for the text helpers).
std::string utf8_to_tcl(std::string_view utf8);
std::string tcl_to_utf8(std::string_view tcl_internal);

class Widget;
class Var;
struct Command;

// One word of a Tk command. Implicitly built from the usual C++ values so
// calls read like Tcl: app.call(w.path(), "configure", "-text", text).
class Arg {
 public:
  Arg(const char* s);
  Arg(std::string_view s);
  Arg(const std::string& s);
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Arg(T v)
      : obj_(Obj::from_int(static_cast<long long>(v))) {}
  Arg(double v);
  Arg(bool v);
  Arg(Obj o);
  Arg(const Widget& w);                       // the widget's path
  Arg(const Var& v);                          // the variable's name (for -variable/-textvariable)
  Arg(const Command& c);                      // the command's name (for -command and the like)
  Arg(const std::vector<std::string>& list);  // one word holding a list

  const Obj& obj() const { return obj_; }

 private:
  Obj obj_;
};

using ArgList = std::initializer_list<Arg>;

}  // namespace ostrel::tk
