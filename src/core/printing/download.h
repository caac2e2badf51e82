#pragma once
// Downloading a job's document straight into its temporary file.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/printing/temp_file.h"

namespace hollin {

enum class DocumentKind { pdf, image };

// A server that accepts and then stalls must not hold a job forever; a large
// document on a slow line still gets through.
struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  long low_speed_bytes_per_second = 1;
  std::chrono::seconds low_speed_time{60};
  // A host that trickles a byte now and then passes the speed limit; this
  // ends the whole transfer, redirects included.
  std::chrono::seconds total_time{300};
  // Connect only to addresses document_address_allowed() accepts (checked on
  // every connection, so neither a redirect nor a DNS answer gets around
  // it), except for URLs on `trusted_host` (the service's own host).
  bool network_only = false;
  std::string trusted_host = {};
  // Set from another thread, it ends the transfer within about a second.
  const std::atomic<bool>* stop = nullptr;
};

// GETs `url` (http or https only, redirects followed) and writes the body
// into a new TempFile in `dir` named "<stem>.pdf" or, for images,
// "<stem>.<type from the first bytes>". The file is created only once a 2xx
// status has arrived; an empty body still gives an (empty) file. Nothing is
// left behind on failure. The error texts by phase, for a PDF:
//   "Failed to download PDF: <client text>"       before a status line
//   "Failed to download PDF: address not allowed" refused by `network_only`
//   "The client is shutting down"                 ended by `stop`
//   "Server returned error code: 404 Not Found"   a final status outside 2xx
//   "Failed to read PDF response bytes: <text>"   while the body arrives
//   "Failed to write temp PDF file: <system text>"
// and the same with "image" for images.
std::expected<TempFile, std::string> download_document(const std::string& url, DocumentKind kind,
                                                       const std::filesystem::path& dir,
                                                       std::string_view stem,
                                                       const DownloadLimits& limits = {});

}  // namespace hollin
