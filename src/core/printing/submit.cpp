// Handing one document to one printer: CUPS for real queues, a file in the
// debug directory for simulated printers.
#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "core/printing/cups_library.h"
#include "core/printing/printer.h"
#include "core/printing/temp_file.h"
#include "core/support/console.h"
#include "core/support/fd.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

// Matched at the start of the name and case-sensitively: "Engine_A" is simulated, "My_Engine_A"
// and "engine_a" are not.
constexpr std::string_view SIMULATED_PREFIXES[] = {"Simulated_", "Engine_"};

// Owns the option array that CUPS allocates, for the length of one submission. Copying is deleted
// because two owners would free the same array.
class CupsOptions {
 public:
  // Only once load_cups() has succeeded.
  explicit CupsOptions(const Options& pairs) {
    for (const auto& [name, value] : pairs) {
      // cupsAddOption may move the array and returns the new count, so both go into the next call.
      // A name given twice keeps one entry with the later value.
      count_ = cups().cupsAddOption(c_text(name).c_str(), c_text(value).c_str(), count_, &options_);
    }
  }
  CupsOptions(const CupsOptions&) = delete;
  CupsOptions& operator=(const CupsOptions&) = delete;
  ~CupsOptions() { cups().cupsFreeOptions(count_, options_); }
  int count() const { return count_; }
  cups_option_t* get() const { return options_; }

  // A value with a NUL byte cannot be passed to C; it becomes the empty text.
  static std::string c_text(std::string_view value) {
    return value.find('\0') == std::string_view::npos ? std::string(value) : std::string();
  }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// Keeps a printer name to a single path component: "Front/Desk" becomes "Front_Desk" instead of
// naming a directory "Front".
std::string replace_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '_';
  }
  return out;
}

// Simulated path: the document goes to "<debug dir>/<printer>_print.<ext>".
// `write` produces the file at the given path or returns the system's text.
template <class Write>
PrintResult save_debug_print(std::string_view printer_name, std::string_view ext, Write write) {
  std::filesystem::path dir = debug_print_dir();
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);  // a failure shows in the write
  // A C path ends at the first NUL, so such a name would address a different, shorter file; it is
  // refused before anything is written.
  if (printer_name.find('\0') != std::string_view::npos) {
    return std::unexpected("Failed to save debug print file: " + errno_text(EINVAL));
  }
  std::filesystem::path target = debug_print_file(printer_name, ext);
  if (auto written = write(target); !written) {
    return std::unexpected("Failed to save debug print file: " + written.error());
  }
  console_line("📄 [Simulated Print] Saved print job to: " + quote_for_console(target.string()));
  return std::nullopt;  // a file, not a CUPS job: nothing to follow
}

// The debug copy is written under a private temporary name beside the target
// (owner-only, created exclusively, never through a symlink) and renamed over
// it: nobody else can read it, a symlink planted at the target is replaced
// rather than followed, and a reader never sees half a document.
template <class Fill>
std::expected<void, std::string> replace_with(const std::filesystem::path& to, Fill fill) {
  std::string hidden = ".";  // appended: GCC 12 warns falsely about "." + std::string
  hidden += to.filename().string();
  // The part file sits in the target's own directory because rename() cannot cross file systems.
  // On any early return below, the destructor of TempFile removes it, and the target keeps its
  // former content.
  auto file = TempFile::create(to.parent_path(), hidden, "part");
  if (!file) return std::unexpected(file.error());
  if (auto filled = fill(*file); !filled) return filled;
  return file->keep_as(to);
}

// Copies in pieces of up to 64 KiB, so the size of the document does not matter for memory. An
// empty source gives an empty copy, since the first read already returns 0.
std::expected<void, std::string> copy_to(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  return replace_with(to, [&](TempFile& file) -> std::expected<void, std::string> {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return std::unexpected(errno_text(errno));
    std::array<char, 1 << 16> buffer{};
    for (;;) {
      ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
      // A signal that interrupts the read is neither an end nor a failure; the same read is tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno_text(errno));
      if (n == 0) return {};
      // A read may return fewer bytes than the buffer holds, so only the first n are written; the
      // rest is left over from an earlier round.
      if (auto written = file.write({buffer.data(), static_cast<std::size_t>(n)}); !written) {
        return written;
      }
    }
  });
}

std::expected<void, std::string> write_to(std::string_view bytes, const std::filesystem::path& to) {
  return replace_with(to, [&](TempFile& file) { return file.write(bytes); });
}

std::string not_found(std::string_view printer_name) {
  return "Printer '" + std::string(printer_name) + "' not found";
}

// The extension of the file name, "png" when there is none or it is not UTF-8.
std::string image_ext_of(const std::filesystem::path& file) {
  std::string ext = file.filename().extension().string();
  if (ext.size() <= 1) return "png";
  ext.erase(0, 1);
  return is_valid_utf8(ext) ? ext : "png";
}

// An empty job name turns into "no title", for which submit_print_file uses the file's path.
std::optional<std::string_view> name_or_path(std::string_view job_name) {
  return job_name.empty() ? std::nullopt : std::optional(job_name);
}

// The common way of PDFs and images to a real queue. The printer is looked up first, so an unknown
// printer is reported even when the path is bad too, and CUPS gets the id that was found rather
// than the name passed in. `invalid_path` is a whole message, `failed` a prefix for the
// submission's error.
PrintResult print_file(std::string_view printer_name, const std::filesystem::path& file,
                       std::string_view job_name, std::string_view invalid_path,
                       std::string_view failed) {
  std::optional<PrinterInfo> printer = find_printer(printer_name);
  if (!printer) return std::unexpected(not_found(printer_name));
  if (!is_valid_utf8(file.native())) return std::unexpected(std::string(invalid_path));
  auto job = submit_print_file(printer->id, file, name_or_path(job_name), {});
  if (!job) return std::unexpected(std::string(failed) + describe(job.error()));
  return CupsSubmission{printer->id, *job};
}

}  // namespace

// The environment is read on each call, and a variable set to the empty text counts as unset.
std::filesystem::path debug_print_dir() {
  const char* dir = std::getenv("HOLLIN_DEBUG_PRINT_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(DEBUG_PRINT_DIR);
}

// "Engine_A/B" with "pdf" gives "Engine_A_B_print.pdf". The name has no job in it, so the next
// document with the same printer and extension replaces the last one.
std::filesystem::path debug_print_file(std::string_view printer_name, std::string_view ext) {
  return debug_print_dir() / (replace_slashes(printer_name) + "_print." + std::string(ext));
}

bool is_simulated_printer(std::string_view name) {
  for (std::string_view prefix : SIMULATED_PREFIXES) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Goes by the leading bytes alone. The longest signature has 4 bytes, which is how many
// StagedWriter waits for; a longer signature here needs SIGNATURE_BYTES raised there. Unknown,
// short or empty data counts as "png".
std::string_view detect_image_ext(std::string_view data) {
  auto starts = [&](std::string_view signature) { return data.starts_with(signature); };
  using namespace std::string_view_literals;
  if (starts("\x89PNG"sv)) return "png";
  if (starts("\xFF\xD8\xFF"sv)) return "jpg";
  if (starts("GIF8"sv)) return "gif";
  if (starts("BM"sv)) return "bmp";
  // The sv suffix keeps the NUL inside the signature. As plain C strings these would end at it,
  // and "MM" alone would pass for a TIFF.
  if (starts("II*\0"sv) || starts("MM\0*"sv)) return "tiff";
  return "png";
}

// With kind print, message "cupsPrintFile" and detail "x" the text is "print error: cupsPrintFile
// (x)". The conversion to UTF-8 comes last so that it also covers the detail, which may be text
// from CUPS.
std::string describe(const SubmitError& error) {
  std::string text = error.kind == SubmitError::Kind::file ? "file error: " : "print error: ";
  text += error.message;
  if (!error.detail.empty()) text += " (" + error.detail + ")";
  return utf8_lossy(text);
}

std::expected<int, SubmitError> submit_print_file(std::string_view queue,
                                                  const std::filesystem::path& file,
                                                  std::optional<std::string_view> title,
                                                  const Options& options) {
  // This has to come before CupsOptions is built, since both its constructor and its destructor
  // call into the library.
  auto lib = load_cups();
  if (!lib)
    return std::unexpected(SubmitError{SubmitError::Kind::print, "cupsPrintFile", lib.error()});
  const CupsFunctions& f = **lib;
  // These strings are named locals because cupsPrintFile receives pointers into them, which must
  // stay valid through the call.
  std::string queue_c = CupsOptions::c_text(queue);
  std::string file_c = CupsOptions::c_text(file.native());
  std::string title_c = title ? CupsOptions::c_text(*title) : file_c;
  CupsOptions cups_options(options);
  int job = f.cupsPrintFile(queue_c.c_str(), file_c.c_str(), title_c.c_str(), cups_options.count(),
                            cups_options.get());
  // CUPS numbers its jobs from 1; 0 means that no job was created.
  if (job == 0) {
    // Read before any other CUPS call, which could replace the last error, and copied because the
    // text belongs to CUPS.
    const char* detail = f.cupsLastErrorString();
    return std::unexpected(SubmitError{SubmitError::Kind::print, "cupsPrintFile",
                                       detail == nullptr ? std::string() : std::string(detail)});
  }
  return job;
}

PrintResult print_pdf(std::string_view printer_name, const std::filesystem::path& file,
                      std::string_view job_name) {
  if (is_simulated_printer(printer_name)) {
    return save_debug_print(printer_name, "pdf", [&](const auto& to) { return copy_to(file, to); });
  }
  return print_file(printer_name, file, job_name, "Invalid PDF path", "PDF print failed: ");
}

PrintResult print_image(std::string_view printer_name, const std::filesystem::path& file,
                        std::string_view job_name) {
  // The extension of a simulated copy comes from the file's name, not its content: "photo.JPG" is
  // saved as "JPG", a name without an extension as "png".
  if (is_simulated_printer(printer_name)) {
    return save_debug_print(printer_name, image_ext_of(file),
                            [&](const auto& to) { return copy_to(file, to); });
  }
  return print_file(printer_name, file, job_name, "Invalid image path", "Image print failed: ");
}

PrintResult print_raw_file(std::string_view printer_name, const std::filesystem::path& file,
                           std::string_view job_name) {
  if (is_simulated_printer(printer_name)) {
    return save_debug_print(printer_name, "bin", [&](const auto& to) { return copy_to(file, to); });
  }
  std::optional<PrinterInfo> printer = find_printer(printer_name);
  if (!printer) return std::unexpected(not_found(printer_name));
  // Unlike PDFs and images, a raw job without a name gets a fixed title instead of the file's
  // path. The document format tells CUPS to hand the bytes to the printer without filtering them.
  auto job = submit_print_file(printer->id, file, job_name.empty() ? RAW_JOB_TITLE : job_name,
                               {{"document-format", "application/vnd.cups-raw"}});
  if (!job) return std::unexpected("Raw print failed: " + describe(job.error()));
  return CupsSubmission{printer->id, *job};
}

// Only simulated printers take HTML. For others the refusal comes at once, without looking the
// printer up.
PrintResult print_html(std::string_view printer_name, std::string_view html) {
  if (is_simulated_printer(printer_name)) {
    return save_debug_print(printer_name, "html",
                            [&](const auto& to) { return write_to(html, to); });
  }
  return std::unexpected(std::string(HTML_REFUSAL));
}

}  // namespace hollin
