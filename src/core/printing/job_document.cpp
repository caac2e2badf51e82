#include "core/printing/job_document.h"

#include <algorithm>
#include <utility>

#include "core/printing/base64.h"
#include "core/printing/printer.h"
#include "core/support/console.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

// detect_image_ext needs at most this many leading bytes.
constexpr std::size_t kSignatureBytes = 4;

// Receives the decoded pieces and writes them to the staged file, created
// once the first bytes tell an image's type. After a failure it only keeps
// the first error (and has removed the file): the decoder still reads to the
// end, because a fault in the text outranks a failed write.
class Stager {
 public:
  Stager(std::string stem, JobDocument::Kind kind) : stem_(std::move(stem)), kind_(kind) {}

  void operator()(std::string_view piece) {
    if (error_) return;
    if (!file_) {
      if (kind_ == JobDocument::Kind::image && head_.size() + piece.size() < kSignatureBytes) {
        head_ += piece;
        return;
      }
      head_ += piece.substr(0, kSignatureBytes);
      piece.remove_prefix(std::min(piece.size(), kSignatureBytes));
      if (!open()) return;
    }
    write(piece);
  }

  std::expected<TempFile, std::string> finish() {
    if (!error_ && !file_) open();
    if (error_) return std::unexpected(*error_);
    if (auto closed = file_->close(); !closed) return std::unexpected(closed.error());
    return std::move(*file_);
  }

 private:
  bool open() {
    std::string_view ext = kind_ == JobDocument::Kind::image ? detect_image_ext(head_)
                           : kind_ == JobDocument::Kind::pdf ? "pdf"
                                                             : "bin";
    auto created = TempFile::create(temp_dir(), stem_, ext);
    if (!created) {
      error_ = created.error();
      return false;
    }
    file_.emplace(std::move(*created));
    return write(std::exchange(head_, {}));
  }

  bool write(std::string_view bytes) {
    if (auto written = file_->write(bytes); !written) {
      error_ = written.error();
      file_.reset();  // its space back at once
      return false;
    }
    return true;
  }

  std::string stem_;
  JobDocument::Kind kind_;
  std::string head_;
  std::optional<TempFile> file_;
  std::optional<std::string> error_;
};

struct Base64Type {
  std::string_view content_type;
  JobDocument::Kind kind;
  std::string_view console;      // written before decoding
  std::string_view what;         // "Failed to decode base64 <what>: "
  std::string_view write_error;  // before the system's text when staging fails
};

constexpr Base64Type kBase64Types[] = {
    {"pdf_base64", JobDocument::Kind::pdf, "📥 WS Job: Decoding base64 PDF", "print data",
     "Failed to write temp PDF file: "},
    {"image_base64", JobDocument::Kind::image, "📥 WS Job: Decoding base64 image", "image data",
     "Failed to write temp image file: "},
    {"raw_base64", JobDocument::Kind::raw, "📥 WS Job: Decoding base64 raw payload", "raw data",
     "Raw print failed: file error: "},
};

JobDocument decoded(const Base64Type& type, std::string stem, std::string_view content) {
  JobDocument document{type.kind, {}, std::nullopt, {}};
  console_line(std::string(type.console));
  Stager stager(std::move(stem), type.kind);
  auto size = base64::decode_pieces(trim_unicode_space(content),
                                    [&](std::string_view piece) { stager(piece); });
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
  for (const Base64Type& type : kBase64Types) {
    if (content_type == type.content_type) return decoded(type, std::move(stem), content);
  }
  return JobDocument{JobDocument::Kind::html, content, std::nullopt, {}};
}

PrintResult print_document(const JobDocument& document, std::string_view printer_name) {
  if (!document.error.empty()) return std::unexpected(document.error);
  switch (document.kind) {
    case JobDocument::Kind::pdf:
      return print_pdf(printer_name, document.file->path());
    case JobDocument::Kind::image:
      return print_image(printer_name, document.file->path());
    case JobDocument::Kind::raw:
      return print_raw_file(printer_name, document.file->path());
    case JobDocument::Kind::html:
      break;
  }
  return print_html(printer_name, document.html);
}

}  // namespace hollin
