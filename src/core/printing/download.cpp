#include "core/printing/download.h"

#include <curl/curl.h>
#include <glib.h>

#include <array>

#include "core/printing/staged_writer.h"
#include "core/support/http.h"
#include "core/support/utf8.h"

namespace hollin {
namespace {

struct Transfer {
  CURL* curl;
  long final_code = 0;          // status of the last complete non-1xx header block
  bool refused_status = false;  // we stopped a non-2xx answer ourselves
  bool location = false;        // the current header block names a redirect target
  StagedWriter staged;

  bool accepts_body() const { return final_code >= 200 && final_code < 300; }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) t.location = false;
  if (line.size() > 9 && g_ascii_strncasecmp(line.data(), "location:", 9) == 0) t.location = true;
  if (line != "\r\n" && line != "\n") return size * count;
  long code = 0;
  http::curl().curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return size * count;  // interim answer such as 100 Continue
  t.final_code = code;
  // 4xx/5xx: no need to read an error page we would throw away. 3xx is left
  // to libcurl, which follows it or ends with it.
  if (code >= 400) {
    t.refused_status = true;
    return 0;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.accepts_body()) return size * count;  // body of a final 3xx: dropped
  return t.staged.write(std::string_view(data, size * count)) ? size * count : 0;
}

}  // namespace

std::expected<TempFile, std::string> download_document(const std::string& url, DocumentKind kind,
                                                       const std::filesystem::path& dir,
                                                       std::string_view stem,
                                                       const DownloadLimits& limits) {
  const bool pdf = kind == DocumentKind::pdf;
  const std::string before = pdf ? "Failed to download PDF: " : "Failed to download image: ";
  const std::string reading =
      pdf ? "Failed to read PDF response bytes: " : "Failed to read image response bytes: ";
  const std::string writing =
      pdf ? "Failed to write temp PDF file: " : "Failed to write temp image file: ";

  auto handle = http::make_handle();
  if (!handle) return std::unexpected(before + handle.error());
  const http::CurlFunctions& f = http::curl();
  if (url.find('\0') != std::string::npos) {
    return std::unexpected(before + f.curl_easy_strerror(CURLE_URL_MALFORMAT));
  }
  CURL* curl = handle->get();
  Transfer t{.curl = curl, .staged = StagedWriter(dir, std::string(stem), pdf ? "pdf" : "")};
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  f.curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  f.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
  f.curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  f.curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  f.curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  f.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  f.curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  f.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout.count()));
  f.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
  f.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(limits.low_speed_time.count()));

  CURLcode res = f.curl_easy_perform(curl);
  auto client_text = [&] {
    std::string text = error_buffer[0] != '\0' ? error_buffer.data() : f.curl_easy_strerror(res);
    return utf8_lossy(text);
  };

  if (t.staged.error()) return std::unexpected(writing + *t.staged.error());
  if (t.refused_status)
    return std::unexpected("Server returned error code: " + http::status_text(t.final_code));
  if (res == CURLE_OK) {
    long code = 0;
    f.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code >= 300) {
      return std::unexpected("Server returned error code: " + http::status_text(code));
    }
    auto file = t.staged.finish();
    if (!file) return std::unexpected(writing + file.error());
    return file;
  }
  if (t.accepts_body()) return std::unexpected(reading + client_text());
  // A 3xx with a target failed on the way there (refused scheme, too many
  // hops, next host unreachable); one without a target is the answer itself.
  if (t.final_code >= 300 && t.final_code < 400 && !t.location) {
    return std::unexpected("Server returned error code: " + http::status_text(t.final_code));
  }
  return std::unexpected(before + client_text());
}

}  // namespace hollin
