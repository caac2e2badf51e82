#pragma once
// A shared library opened at run time. The program opens its heaviest ones
// (libcurl and libcups, which bring eighteen more libraries between them) on
// first use instead of linking them: loading and relocating them took about
// 10 ms of every start, and neither is needed to begin.
#include <expected>
#include <string>
#include <utility>

// A table of a library's functions is a struct of slots, each named after
// its function and typed from the library's own header:
//   struct CupsFunctions { HOLLIN_DLSYM_SLOT(cupsGetDests); ... };
// and is bound with one HOLLIN_DLSYM_ARG per slot:
//   bind_all(library, functions, HOLLIN_DLSYM_ARG(cupsGetDests), ...)
// The one token gives the slot and the symbol's name, so neither can drift
// from the other, and a slot whose type is not the function's does not
// compile.
#define HOLLIN_DLSYM_SLOT(name) decltype(&::name) name
#define HOLLIN_DLSYM_ARG(name)                                                  \
  ::hollin::Symbol {                                                            \
    [](auto& functions) -> decltype(&::name)& { return functions.name; }, #name \
  }

namespace hollin {

class SharedLibrary {
 public:
  // Opens `soname` ("libcurl.so.4"); the error is "Cannot load <soname>:
  // <the loader's reason>".
  static std::expected<SharedLibrary, std::string> open(const char* soname);

  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  SharedLibrary(SharedLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), name_(std::move(other.name_)) {}
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  ~SharedLibrary();

  // Points `slot` at the function `symbol`; an error names the library and
  // the symbol. `F` is the function's own type, taken from its header, so a
  // call through `slot` is checked as a direct call would be.
  template <class F>
  std::expected<void, std::string> bind(F*& slot, const char* symbol) const {
    void* found = lookup(symbol);
    if (found == nullptr) return std::unexpected(missing(symbol));
    slot = reinterpret_cast<F*>(found);
    return {};
  }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* lookup(const char* symbol) const;
  std::string missing(const char* symbol) const;

  void* handle_ = nullptr;
  std::string name_;
};

// One slot of a library's function table: how to reach it in the table and
// the symbol it is bound from. Made by HOLLIN_DLSYM_ARG.
template <class Slot>
struct Symbol {
  Slot slot;  // (Functions&) -> the function pointer's slot
  const char* name;
};

// Binds every slot of `functions` in turn; the error is the first missing
// symbol's. Every slot of the table must be listed: a forgotten one would be
// a null pointer called later.
template <class Functions, class... Slots>
std::expected<void, std::string> bind_all(const SharedLibrary& library, Functions& functions,
                                          Symbol<Slots>... symbols) {
  static_assert(sizeof(Functions) == sizeof...(Slots) * sizeof(void (*)()),
                "bind every slot of the table, and only those");
  std::expected<void, std::string> bound;
  // Stops at the first failure; the fold's own value is that same answer.
  (void)((bound = library.bind(symbols.slot(functions), symbols.name)) && ...);
  return bound;
}

// A library's functions, bound into `Functions` by `bind_functions`, with
// the library held open; `usable` says why not when opening or binding failed.
template <class Functions>
struct BoundLibrary {
  std::expected<SharedLibrary, std::string> library;
  Functions functions{};
  std::expected<void, std::string> usable;

  // `bind_functions(const SharedLibrary&, Functions&)` gives
  // std::expected<void, std::string>.
  template <class BindFunctions>
  static BoundLibrary open(const char* soname, BindFunctions bind_functions) {
    BoundLibrary bound{SharedLibrary::open(soname), {}, {}};
    if (!bound.library) {
      bound.usable = std::unexpected(bound.library.error());
    } else {
      bound.usable = bind_functions(*bound.library, bound.functions);
    }
    return bound;
  }
};

}  // namespace hollin
