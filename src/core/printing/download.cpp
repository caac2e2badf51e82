/*
 * Fetches a document over HTTP into a staged temporary file and turns each way of failing into one
 * message. download_document sets up a libcurl handle whose callbacks share one Transfer: headers
 * decide whether a body is wanted, body bytes go to the StagedWriter, and each new socket is
 * checked against the address rule. A callback can only tell libcurl to stop, so it leaves the
 * reason in the Transfer. After the transfer those reasons are examined before libcurl's own
 * result, and the file is finished only for a 2xx answer.
 */
#include "core/printing/download.h"

#include <curl/curl.h>
#include <glib.h>
#include <sys/socket.h>

#include <array>

#include "core/printing/address_rule.h"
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
  const DownloadLimits* limits;
  bool address_refused = false;  // a connection was refused by the address rule
  StagedWriter staged;

  bool accepts_body() const { return final_code >= 200 && final_code < 300; }
};

// Called once per header line, for each response in a redirect chain. A status line starts a new
// block and clears `location`; the blank line ends the block and settles `final_code`. For a 302
// followed by a 200, final_code is first 302, then 200.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) t.location = false;
  // The line is not NUL-terminated, so the length is tested before nine bytes are compared. Header
  // names ignore case.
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
    // Returning less than was given makes libcurl end the transfer with a write error;
    // `refused_status` lets download_document tell this from a real one.
    return 0;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.accepts_body()) return size * count;  // body of a final 3xx: dropped
  return t.staged.write(std::string_view(data, size * count)) ? size * count : 0;
}

// "[::1]" and "::1" name the same host.
std::string bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::string(host);
}

// The host of the URL being fetched now (after any redirect).
std::string current_host(CURL* curl) {
  const http::CurlFunctions& f = http::curl();
  char* url = nullptr;
  if (f.curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr)
    return {};
  CURLU* parsed = f.curl_url();
  if (parsed == nullptr) return {};
  std::string out;
  char* host = nullptr;
  // Both strings come from libcurl: `host` must go back through curl_free and `parsed` through
  // curl_url_cleanup, while `url` belongs to the handle and is not freed.
  if (f.curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      f.curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out = bare_host(host);
    f.curl_free(host);
  }
  f.curl_url_cleanup(parsed);
  return out;
}

// Every connection libcurl opens comes here, with the address it is about to
// connect to.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  const DownloadLimits& limits = *t.limits;
  // Checked on the resolved address, so a public name that resolves to a refused address is
  // caught, as is a redirect. The exception covers only the host being fetched now, not later
  // hops. An empty trusted_host has to be ruled out first, or it would equal the empty string
  // current_host gives on failure.
  if (limits.network_only &&
      !document_address_allowed(&address->addr, static_cast<socklen_t>(address->addrlen))) {
    const std::string host = current_host(t.curl);
    if (limits.trusted_host.empty() ||
        g_ascii_strcasecmp(host.c_str(), bare_host(limits.trusted_host).c_str()) != 0) {
      t.address_refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& t = *static_cast<const Transfer*>(user);
  // A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK.
  return t.limits->stop != nullptr && t.limits->stop->load() ? 1 : 0;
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
  // c_str() would end at the NUL and a shortened URL would be fetched.
  if (url.find('\0') != std::string::npos) {
    return std::unexpected(before + f.curl_easy_strerror(CURLE_URL_MALFORMAT));
  }
  CURL* curl = handle->get();
  // libcurl keeps bare pointers to this object and to `error_buffer`, so both must outlive
  // curl_easy_perform.
  Transfer t{.curl = curl,
             .limits = &limits,
             .staged = StagedWriter(dir, std::string(stem), pdf ? "pdf" : "")};
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  f.curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  f.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
  // Keeps a proxy's reply to CONNECT away from on_header, where its 200 would be taken for the
  // server's status.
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
  f.curl_easy_setopt(
      curl, CURLOPT_TIMEOUT_MS,
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(limits.total_time).count()));
  f.curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  f.curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
  f.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  f.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this on_progress would not run and `stop` would go
  // unnoticed during a transfer.
  f.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

  CURLcode res = f.curl_easy_perform(curl);
  auto client_text = [&] {
    std::string text = error_buffer[0] != '\0' ? error_buffer.data() : f.curl_easy_strerror(res);
    return utf8_lossy(text);
  };

  // Both conditions are needed: a stop requested just after the transfer completed does not throw
  // the result away.
  if (limits.stop != nullptr && limits.stop->load() && res == CURLE_ABORTED_BY_CALLBACK)
    return std::unexpected(std::string("The client is shutting down"));
  // One refused address need not end the transfer, as libcurl may connect to another address of
  // the same host, so the flag counts only if the transfer failed.
  if (t.address_refused && res != CURLE_OK) return std::unexpected(before + "address not allowed");
  // This and the next check come before libcurl's result, which would show a full disk or a 404
  // merely as a write error.
  if (t.staged.error()) return std::unexpected(writing + *t.staged.error());
  if (t.refused_status)
    return std::unexpected("Server returned error code: " + http::status_text(t.final_code));
  if (res == CURLE_OK) {
    long code = 0;
    f.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // CURLE_OK only means the exchange completed: a 304, for instance, arrives here with its body
    // dropped and no document to hand over.
    if (code < 200 || code >= 300) {
      return std::unexpected("Server returned error code: " + http::status_text(code));
    }
    auto file = t.staged.finish();
    if (!file) return std::unexpected(writing + file.error());
    return file;
  }
  // A 2xx header block had arrived, so what failed was reading the body, not reaching the server.
  if (t.accepts_body()) return std::unexpected(reading + client_text());
  // A 3xx with a target failed on the way there (refused scheme, too many
  // hops, next host unreachable); one without a target is the answer itself.
  if (t.final_code >= 300 && t.final_code < 400 && !t.location) {
    return std::unexpected("Server returned error code: " + http::status_text(t.final_code));
  }
  return std::unexpected(before + client_text());
}

}  // namespace hollin
