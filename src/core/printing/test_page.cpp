/*
 * Draws a one-page PDF in memory with cairo and sends it through run_print_job like a document
 * that arrived as base64. test_page_pdf() only builds the bytes from the texts it is given;
 * print_test_page() supplies the time and computer name, encodes the result and starts the job.
 */
#include "core/printing/test_page.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <memory>

#include "core/printing/base64.h"
#include "core/printing/print_job.h"
#include "core/printing/printer.h"
#include "core/state/storage.h"

namespace hollin {
namespace {

// A4 in PDF points.
constexpr double WIDTH = 595.0;
constexpr double HEIGHT = 842.0;

struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Cairo calls this repeatedly with successive pieces of the PDF. The length is passed on because
// the bytes are binary and may contain NULs.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// `y` is the text's baseline, counted in points from the top of the page; x = 72 puts the left
// margin at one inch.
void line(cairo_t* cr, double y, double size, std::string_view text) {
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, 72, y);
  cairo_show_text(cr, std::string(text).c_str());
}

}  // namespace

std::expected<std::string, std::string> test_page_pdf(std::string_view printer_name,
                                                      std::string_view time,
                                                      std::string_view computer_name) {
  // Declared outside the block because the surface writes into it through a pointer, so it must
  // outlive the surface.
  std::string pdf;
  {
    std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_pdf_surface_create_for_stream(append, &pdf, WIDTH, HEIGHT));
    std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
    cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    line(cr.get(), 120, 28, "Corvanta test page");
    cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    line(cr.get(), 180, 14, "Printer: " + std::string(printer_name));
    line(cr.get(), 206, 14, "Time: " + std::string(time));
    line(cr.get(), 232, 14, "Computer: " + std::string(computer_name));
    line(cr.get(), 290, 11, "If you can read this, the printer works with Corvanta.");
    // A frame 48 points from each edge: 595 - 96 = 499 wide and 842 - 96 = 746 high.
    cairo_rectangle(cr.get(), 48, 48, WIDTH - 96, HEIGHT - 96);
    cairo_set_line_width(cr.get(), 1.0);
    cairo_stroke(cr.get());
    cairo_show_page(cr.get());
    // Finishing writes out the rest of the PDF, so it must come before `pdf` is used. The status
    // is read afterwards to include errors from this last step.
    cairo_surface_finish(surface.get());
    if (auto status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
      return std::unexpected("Cannot make the test page: " +
                             std::string(cairo_status_to_string(status)));
    }
  }
  return pdf;
}

std::expected<PrintLog, std::string> print_test_page(AppStateWrapper& state,
                                                     std::string_view printer_name) {
  // Refused here, before a page is drawn for nobody.
  if (printer_name.empty()) return std::unexpected(std::string("No printer given"));
  auto pdf = test_page_pdf(printer_name, local_timestamp(), get_computer_name());
  if (!pdf) return std::unexpected(pdf.error());
  const std::string content = base64::encode(*pdf);
  // The content type must match the encoding above: base64 text of a PDF, not the PDF's own bytes.
  PrintRequest request{.job_id = "test-page",
                       .title = TEST_PAGE_TITLE,
                       .content_type = "pdf_base64",
                       .content = content,
                       .printer_name = printer_name};
  return run_print_job(state, request).answer;
}

}  // namespace hollin
