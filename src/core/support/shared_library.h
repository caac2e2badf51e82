#pragma once
// A shared library opened at run time. The program opens its heaviest ones
// (libcurl and libcups, which bring eighteen more libraries between them) on
// first use instead of linking them: loading and relocating them took about
// 10 ms of every start, and neither is needed to begin.
#include <expected>
#include <string>
#include <utility>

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

// A library's functions, bound into `Functions` by `bind_all`, with the
// library held open; `usable` says why not when opening or binding failed.
template <class Functions>
struct BoundLibrary {
  std::expected<SharedLibrary, std::string> library;
  Functions functions{};
  std::expected<void, std::string> usable;

  // `bind_all(const SharedLibrary&, Functions&)` gives std::expected<void, std::string>.
  template <class BindAll>
  static BoundLibrary open(const char* soname, BindAll bind_all) {
    BoundLibrary bound{SharedLibrary::open(soname), {}, {}};
    if (!bound.library) {
      bound.usable = std::unexpected(bound.library.error());
    } else {
      bound.usable = bind_all(*bound.library, bound.functions);
    }
    return bound;
  }
};

}  // namespace hollin
