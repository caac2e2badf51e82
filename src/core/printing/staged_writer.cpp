/*
 * Gathers a document piece by piece into one temporary file whose extension may depend on the
 * data. write() collects bytes in head_ until open() can name the file, then passes later pieces
 * straight to it. finish() comes last and moves the closed file out to the caller.
 */
#include "core/printing/staged_writer.h"

#include <utility>

#include "core/printing/printer.h"

namespace hollin {
namespace {

// detect_image_ext needs at most this many leading bytes.
constexpr std::size_t SIGNATURE_BYTES = 4;

}  // namespace

StagedWriter::StagedWriter(std::filesystem::path dir, std::string stem, std::string_view ext)
    : dir_(std::move(dir)), stem_(std::move(stem)), ext_(ext) {}

bool StagedWriter::write(std::string_view bytes) {
  if (error_) return false;
  if (!file_) {
    head_.append(bytes);
    // Without a given extension, a first piece of 2 bytes only waits; 2 more make 4 and open the
    // file.
    if (ext_.empty() && head_.size() < SIGNATURE_BYTES) return true;
    return open();
  }
  if (auto written = file_->write(bytes); !written) return fail(std::move(written.error()));
  return true;
}

std::expected<TempFile, std::string> StagedWriter::finish() {
  // A document shorter than 4 bytes is still only in head_ here, so the file is created now.
  if (!error_ && !file_) open();
  if (error_) return std::unexpected(*error_);
  if (auto closed = file_->close(); !closed) return std::unexpected(std::move(closed.error()));
  return std::move(*file_);
}

bool StagedWriter::open() {
  auto created = TempFile::create(dir_, stem_, ext_.empty() ? detect_image_ext(head_) : ext_);
  if (!created) return fail(std::move(created.error()));
  file_.emplace(std::move(*created));
  if (auto written = file_->write(std::exchange(head_, {})); !written) {
    return fail(std::move(written.error()));
  }
  return true;
}

bool StagedWriter::fail(std::string error) {
  error_ = std::move(error);
  file_.reset();  // its space back at once
  return false;
}

}  // namespace hollin
