/*
 * Turns a job's content type and content into one JobDocument, then hands that document to
 * printers. obtain_document picks the route: a URL type is downloaded, a Base64 type is decoded
 * through a StagedWriter, and anything else is kept as HTML without a file. A failure on either
 * staging route travels in the document's error field, so print_document looks there before it
 * touches the file.
 */
#include "core/printing/job_document.h"

#include <system_error>
#include <utility>

#include "core/printing/base64.h"
#include "core/printing/printer.h"
#include "core/printing/staged_writer.h"
#include "core/support/console.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

struct Base64Type {
  std::string_view content_type;
  JobDocument::Kind kind;
  std::string_view ext;          // of the staged file; empty = from an image's bytes
  std::string_view console;      // written before decoding
  std::string_view what;         // "Failed to decode base64 <what>: "
  std::string_view write_error;  // before the system's text when staging fails
};

// obtain_document matches content_type exactly. Another Base64 type with an existing kind needs
// only a row here.
constexpr Base64Type BASE64_TYPES[] = {
    {"pdf_base64", JobDocument::Kind::pdf, "pdf", "📥 WS Job: Decoding base64 PDF", "print data",
     "Failed to write temp PDF file: "},
    {"image_base64", JobDocument::Kind::image, "", "📥 WS Job: Decoding base64 image", "image data",
     "Failed to write temp image file: "},
    {"raw_base64", JobDocument::Kind::raw, "bin", "📥 WS Job: Decoding base64 raw payload",
     "raw data", "Raw print failed: file error: "},
};

// finish() runs only after the whole text has decoded, so malformed text on a full disk reports
// the decoding error, and a write failure shows only for well-formed text.
JobDocument decoded(const Base64Type& type, std::string stem, std::string_view content) {
  JobDocument document{type.kind, {}, std::nullopt, {}};
  console_line(std::string(type.console));
  // After a failed write the decoder still reads to the end: a fault in the
  // text outranks it.
  StagedWriter stager(temp_dir(), std::move(stem), type.ext);
  auto size = base64::decode_pieces(trim_unicode_space(content),
                                    [&](std::string_view piece) { stager.write(piece); });
  if (!size) {
    document.error =
        "Failed to decode base64 " + std::string(type.what) + ": " + std::move(size.error());
    return document;
  }
  auto file = stager.finish();
  if (!file) {
    document.error = std::string(type.write_error) + utf8_lossy(file.error());
    return document;
  }
  document.file.emplace(std::move(*file));
  return document;
}

JobDocument downloaded(DocumentKind kind, std::string stem, std::string_view url,
                       const DownloadLimits& limits) {
  const bool pdf = kind == DocumentKind::pdf;
  JobDocument document{
      pdf ? JobDocument::Kind::pdf : JobDocument::Kind::image, {}, std::nullopt, {}};
  console_line(
      std::string(pdf ? "📥 WS Job: Downloading PDF from: " : "📥 WS Job: Downloading image from: ") +
      std::string(url));
  // The error text comes back complete, so unlike in decoded() no prefix is added to it.
  auto file = download_document(std::string(url), kind, temp_dir(), stem, limits);
  if (!file) {
    document.error = std::move(file.error());
    return document;
  }
  document.file.emplace(std::move(*file));
  return document;
}

}  // namespace

JobDocument obtain_document(std::string_view job_id, std::string_view first_printer,
                            std::string_view content_type, std::string_view content,
                            const DownloadLimits& limits) {
  std::string stem = job_file_stem(job_id, first_printer);
  if (content_type == "pdf_uri") {
    return downloaded(DocumentKind::pdf, std::move(stem), content, limits);
  }
  if (content_type == "image_uri") {
    return downloaded(DocumentKind::image, std::move(stem), content, limits);
  }
  for (const Base64Type& type : BASE64_TYPES) {
    if (content_type == type.content_type) return decoded(type, std::move(stem), content);
  }
  // Unknown types land here too. The document keeps a view of the caller's content, not a copy, so
  // that buffer must outlive the JobDocument.
  return JobDocument{JobDocument::Kind::html, content, std::nullopt, {}};
}

PrintResult print_document(const JobDocument& document, std::string_view printer_name,
                           std::string_view job_name) {
  // Must come first: a failed document holds no file, and the cases below dereference
  // document.file without checking it.
  if (!document.error.empty()) return std::unexpected(document.error);
  switch (document.kind) {
    case JobDocument::Kind::pdf:
      return print_pdf(printer_name, document.file->path(), job_name);
    case JobDocument::Kind::image:
      return print_image(printer_name, document.file->path(), job_name);
    case JobDocument::Kind::raw:
      return print_raw_file(printer_name, document.file->path(), job_name);
    case JobDocument::Kind::html:
      break;
  }
  return print_html(printer_name, document.html);
}

}  // namespace hollin

namespace hollin {

std::uint64_t document_size(const JobDocument& document) {
  // HTML has no file, so its text is measured; a failed document has neither and gives 0.
  if (!document.file) return document.html.size();
  std::error_code ec;
  // The error_code overload does not throw, so a staged file that has disappeared counts as 0
  // bytes.
  auto size = std::filesystem::file_size(document.file->path(), ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::string document_ext(const JobDocument& document) {
  switch (document.kind) {
    case JobDocument::Kind::pdf:
      return "pdf";
    case JobDocument::Kind::raw:
      return "bin";
    case JobDocument::Kind::html:
      return "html";
    case JobDocument::Kind::image:
      break;
  }
  // The staged image is named by its detected type, as its debug copy is.
  std::string ext = document.file ? document.file->path().extension().string() : "";
  // extension() keeps the dot: ".jpg" becomes "jpg", while no extension or a lone "." falls back
  // to "png".
  return ext.size() > 1 ? ext.substr(1) : "png";
}

}  // namespace hollin
