#pragma once
// Stages a document's bytes, as they arrive, in one private temporary file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/printing/temp_file.h"

namespace hollin {

class StagedWriter {
 public:
  // The file is "<dir>/<stem>.<ext>"; an empty `ext` means an image, whose
  // extension the first bytes tell (detect_image_ext): those are held until
  // there are enough of them.
  StagedWriter(std::filesystem::path dir, std::string stem, std::string_view ext);

  // False once creating or writing the file has failed: the file is removed
  // at once, error() keeps the first failure and later bytes are dropped.
  bool write(std::string_view bytes);
  // The closed file (created now when no byte came), or the first failure.
  std::expected<TempFile, std::string> finish();
  const std::optional<std::string>& error() const { return error_; }

 private:
  bool open();
  bool fail(std::string error);

  std::filesystem::path dir_;
  std::string stem_;
  std::string ext_;
  std::string head_;
  std::optional<TempFile> file_;
  std::optional<std::string> error_;
};

}  // namespace hollin
