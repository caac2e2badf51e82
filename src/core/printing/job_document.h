#pragma once
// A job's document, obtained once for all its target printers: Base64 text
// decoded piece by piece straight into one staged file, or a URL downloaded
// into one, which every printer of the job is then given.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/printing/download.h"
#include "core/printing/printer.h"
#include "core/printing/temp_file.h"

namespace hollin {

struct JobDocument {
  enum class Kind { pdf, image, raw, html };
  Kind kind = Kind::html;
  std::string_view html;         // Kind::html: the content, printed as it is
  std::optional<TempFile> file;  // the staged document, removed with this
  std::string error;             // why there is none: every printer's failure text
};

// Stages the document in the temporary directory as
// "<job_file_stem(job_id, first_printer)>.<ext>" (ext "pdf", the detected
// image type, or "bin" for raw data) and writes the content type's console
// line. Failures are the texts an attempt ends with:
//   "Failed to decode base64 print data: Invalid padding"
//   "Failed to write temp PDF file: No such file or directory"
//   "Raw print failed: file error: No space left on device"
// and download_document's. Nothing is left behind on failure.
JobDocument obtain_document(std::string_view job_id, std::string_view first_printer,
                            std::string_view content_type, std::string_view content,
                            const DownloadLimits& limits = {});

// Hands the document to one printer (print_pdf, print_image, print_raw_file
// or print_html) as the CUPS job `job_name`; a real queue's answer names the
// CUPS job it accepted.
PrintResult print_document(const JobDocument& document, std::string_view printer_name,
                           std::string_view job_name = {});

// The document's size in bytes (0 when there is none) and the extension a
// simulated printer's file gets for it.
std::uint64_t document_size(const JobDocument& document);
std::string document_ext(const JobDocument& document);

}  // namespace hollin
