/*
 * Converts text between UTF-8 and Tcl's internal string form, and wraps Tcl_Obj pointers in Obj, a
 * handle that holds one reference for as long as it lives. Factories build values and readers turn
 * them back into C++ types, throwing TkError on mismatch. Arg turns C++ values, widgets, variables
 * and commands into the Obj used as one command word. Each factory first ensures Tcl is
 * initialised.
 */
#include "ostrel_studio/tk/obj.h"

#include <tcl.h>

#include <mutex>

#include "ostrel_studio/tk/app.h"
#include "ostrel_studio/tk/error.h"
#include "ostrel_studio/tk/tcl_init.h"

namespace ostrel::tk {

namespace {

// NUL counts as non-plain because Tcl's internal form writes it as a two-byte sequence, so it must
// go through the conversion.
bool plain_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

Tcl_Encoding utf8_encoding() {
  // Looked up once. If the lookup throws, the static stays uninitialised and the next call tries
  // again.
  static Tcl_Encoding enc = [] {
    ensure_tcl_initialised();
    Tcl_Encoding e = Tcl_GetEncoding(nullptr, "utf-8");
    if (!e) throw TkError("the utf-8 encoding is not available");
    return e;
  }();
  return enc;
}

}  // namespace

std::string utf8_to_tcl(std::string_view utf8) {
  if (plain_ascii(utf8)) return std::string(utf8);
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

std::string tcl_to_utf8(std::string_view tcl) {
  if (plain_ascii(tcl)) return std::string(tcl);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), tcl.data(), static_cast<int>(tcl.size()), &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  // Tk can split a surrogate pair (one Backspace over an emoji); the lone
  // half comes out as an encoded surrogate, which is not UTF-8. Write
  // U+FFFD instead so files and the lexer never see invalid bytes.
  for (std::size_t i = 0; i + 2 < out.size(); ++i) {
    // 0xED followed by a byte in 0xA0–0xBF is the three-byte form of U+D800–U+DFFF. The loop bound
    // guarantees all three bytes exist, and i += 2 plus the loop's step moves past the inserted
    // replacement.
    if (static_cast<unsigned char>(out[i]) == 0xED && (static_cast<unsigned char>(out[i + 1]) & 0xE0) == 0xA0) {
      out.replace(i, 3, "\xEF\xBF\xBD");
      i += 2;
    }
  }
  return out;
}

// A null pointer is allowed and stands for no value. Otherwise the handle takes its own reference.
Obj::Obj(Tcl_Obj* o) : obj_(o) {
  if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(const Obj& other) : Obj(other.obj_) {}
Obj::Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
// Copy-and-swap: the previous object loses its reference when the temporary copy is destroyed.
Obj& Obj::operator=(const Obj& other) {
  if (this != &other) {
    Obj copy(other);
    std::swap(obj_, copy.obj_);
  }
  return *this;
}
// The moved-from handle is left null, so its destructor releases nothing.
Obj& Obj::operator=(Obj&& other) noexcept {
  if (this != &other) {
    if (obj_) Tcl_DecrRefCount(obj_);
    obj_ = other.obj_;
    other.obj_ = nullptr;
  }
  return *this;
}
Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}

Obj Obj::from_utf8(std::string_view utf8) {
  ensure_tcl_initialised();
  std::string t = utf8_to_tcl(utf8);
  return Obj(Tcl_NewStringObj(t.data(), static_cast<int>(t.size())));
}
Obj Obj::from_int(long long v) {
  ensure_tcl_initialised();
  return Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v)));
}
Obj Obj::from_double(double v) {
  ensure_tcl_initialised();
  return Obj(Tcl_NewDoubleObj(v));
}
Obj Obj::from_bool(bool v) {
  ensure_tcl_initialised();
  return Obj(Tcl_NewBooleanObj(v ? 1 : 0));
}
Obj Obj::list(const std::vector<Obj>& elements) {
  ensure_tcl_initialised();
  std::vector<Tcl_Obj*> raw;
  raw.reserve(elements.size());
  // A null element becomes a fresh empty object, because a Tcl list needs a real object in every
  // slot.
  for (const Obj& e : elements) raw.push_back(e.get() ? e.get() : Tcl_NewObj());
  return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}
Obj Obj::list_of_strings(const std::vector<std::string>& elements) {
  std::vector<Obj> objs;
  objs.reserve(elements.size());
  for (const auto& s : elements) objs.push_back(from_utf8(s));
  return list(objs);
}

std::string Obj::str() const {
  // A null handle reads as the empty string.
  if (!obj_) return {};
  int len = 0;
  const char* s = Tcl_GetStringFromObj(obj_, &len);
  return tcl_to_utf8(std::string_view(s, static_cast<std::size_t>(len)));
}

long long Obj::to_int() const {
  Tcl_WideInt v = 0;
  // No interpreter is passed, so no error result is left behind. The failure becomes a TkError
  // that quotes the text.
  if (!obj_ || Tcl_GetWideIntFromObj(nullptr, obj_, &v) != TCL_OK) {
    throw TkError("expected an integer but got \"" + str() + "\"");
  }
  return static_cast<long long>(v);
}

double Obj::to_double() const {
  double v = 0;
  if (!obj_ || Tcl_GetDoubleFromObj(nullptr, obj_, &v) != TCL_OK) {
    throw TkError("expected a number but got \"" + str() + "\"");
  }
  return v;
}

bool Obj::to_bool() const {
  int v = 0;
  if (!obj_ || Tcl_GetBooleanFromObj(nullptr, obj_, &v) != TCL_OK) {
    throw TkError("expected a boolean but got \"" + str() + "\"");
  }
  return v != 0;
}

std::vector<Obj> Obj::elements() const {
  std::vector<Obj> out;
  if (!obj_) return out;
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, obj_, &n, &items) != TCL_OK) {
    throw TkError("expected a list but got \"" + str() + "\"");
  }
  out.reserve(static_cast<std::size_t>(n));
  // Each element gets its own reference, so it stays valid even if the list is later changed or
  // freed.
  for (int i = 0; i < n; ++i) out.emplace_back(items[i]);
  return out;
}

std::vector<std::string> Obj::string_list() const {
  std::vector<std::string> out;
  for (const Obj& o : elements()) out.push_back(o.str());
  return out;
}

// A null C string is taken as the empty string.
Arg::Arg(const char* s) : obj_(Obj::from_utf8(s ? std::string_view(s) : std::string_view())) {}
Arg::Arg(std::string_view s) : obj_(Obj::from_utf8(s)) {}
Arg::Arg(const std::string& s) : obj_(Obj::from_utf8(s)) {}
Arg::Arg(double v) : obj_(Obj::from_double(v)) {}
Arg::Arg(bool v) : obj_(Obj::from_bool(v)) {}
// A null Obj becomes an empty string, so that a command word is never null.
Arg::Arg(Obj o) : obj_(std::move(o)) {
  if (!obj_) obj_ = Obj::from_utf8("");
}
Arg::Arg(const Widget& w) : obj_(Obj::from_utf8(w.path())) {}
Arg::Arg(const Var& v) : obj_(Obj::from_utf8(v.name())) {}
Arg::Arg(const Command& c) : obj_(Obj::from_utf8(c.name)) {}
Arg::Arg(const std::vector<std::string>& list) : obj_(Obj::list_of_strings(list)) {}

}  // namespace ostrel::tk
