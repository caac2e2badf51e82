// Downloads into the job's temporary file, against a real HTTP server on
// 127.0.0.1: the file appears only after a 2xx status, and each failure
// phase has its own text.
#include "core/printing/download.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "support/printing_fixture.h"
#include "support/printing_http_server.h"

namespace hollin {
namespace {

using testing::http_reply;
using testing::HttpReply;
using testing::HttpServer;
using testing::read_file;
using testing::ScratchDir;

// Short limits so stalled servers end the tests quickly.
const DownloadLimits SHORT{std::chrono::milliseconds(2000), 1, std::chrono::seconds(1)};

// Holds bytes above 0x7F and line feeds, so a download that altered text or line ends would not
// compare equal.
const std::string PDF = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj<<>>endobj\n%%EOF\n";
// The length is spelled out because of the NULs: 8 signature bytes, 4 length bytes and "IHDR" make
// 16. Without it the string would end after the signature.
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// gtest builds a new fixture for each test, so each one starts with its own server, without routes
// from another test, and its own scratch directory.
class Download : public ::testing::Test {
 protected:
  // "ok:<file name>:<bytes>" or "error:<text>"; the file must be gone once
  // the TempFile is, and nothing else may be left in the directory.
  std::string fetch(const std::string& path, DocumentKind kind = DocumentKind::pdf,
                    const DownloadLimits& limits = SHORT) {
    // Declared outside the inner block so that it outlives the TempFile. The directory is checked
    // after that block, when the TempFile's destructor has run, and this holds for failed
    // downloads too.
    std::string result;
    {
      auto file =
          download_document(server_.url(path), kind, dir_.path(), "hollin_raw_job_7_P", limits);
      if (!file) {
        result = "error:" + file.error();
      } else {
        struct stat st {};
        EXPECT_EQ(stat(file->path().c_str(), &st), 0);
        // Owner read and write, nothing for others: the document may be private while it waits in
        // a shared temporary directory.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        result = "ok:" + file->path().filename().string() + ":" + read_file(file->path());
      }
    }
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{}) << path;
    return result;
  }

  HttpServer server_;
  ScratchDir dir_{"hollin-download"};
};

TEST_F(Download, BodyIsStagedUnderTheDocumentedName) {
  server_.on("/doc.pdf", http_reply("200 OK", PDF));
  server_.on("/empty.pdf", http_reply("200 OK", ""));
  server_.on("/created", http_reply("201 Created", "%PDF"));
  server_.on("/png", http_reply("200 OK", PNG));
  // The image replies pass no content type to http_reply, so the expected extension goes with the
  // leading bytes. The two bytes "BM" are enough for .bmp, and an empty image body ends up as
  // .png.
  server_.on("/jpg", http_reply("200 OK", "\xFF\xD8\xFF\xE0JFIF"));
  server_.on("/gif", http_reply("200 OK", "GIF89a..."));
  server_.on("/bmp2", http_reply("200 OK", "BM"));
  // The length of 8 keeps the NUL that is part of the TIFF signature.
  server_.on("/tiff", http_reply("200 OK", std::string("MM\0*rest", 8)));
  server_.on("/empty-image", http_reply("200 OK", ""));
  // Two hops, /r1 to /r2 to /doc.pdf. The second carries a body of its own, "moved", which must
  // not end up in the file ahead of the PDF.
  server_.on("/r1", http_reply("302 Found", "", "Location: /r2\r\n"));
  server_.on("/r2", http_reply("301 Moved Permanently", "moved", "Location: /doc.pdf\r\n"));

  struct Case {
    std::string path;
    DocumentKind kind;
    std::string expected;
  };
  const Case cases[] = {
      {"/doc.pdf", DocumentKind::pdf, "ok:hollin_raw_job_7_P.pdf:" + PDF},
      {"/empty.pdf", DocumentKind::pdf, "ok:hollin_raw_job_7_P.pdf:"},
      {"/created", DocumentKind::pdf, "ok:hollin_raw_job_7_P.pdf:%PDF"},
      {"/png", DocumentKind::image, "ok:hollin_raw_job_7_P.png:" + PNG},
      {"/jpg", DocumentKind::image, "ok:hollin_raw_job_7_P.jpg:\xFF\xD8\xFF\xE0JFIF"},
      {"/gif", DocumentKind::image, "ok:hollin_raw_job_7_P.gif:GIF89a..."},
      {"/bmp2", DocumentKind::image, "ok:hollin_raw_job_7_P.bmp:BM"},
      {"/tiff", DocumentKind::image, "ok:hollin_raw_job_7_P.tiff:" + std::string("MM\0*rest", 8)},
      {"/empty-image", DocumentKind::image, "ok:hollin_raw_job_7_P.png:"},
      {"/r1", DocumentKind::pdf, "ok:hollin_raw_job_7_P.pdf:" + PDF},
  };
  for (const Case& c : cases) EXPECT_EQ(fetch(c.path, c.kind), c.expected) << c.path;
}

TEST_F(Download, FailuresAreWordedByPhaseAndKind) {
  server_.on("/404", http_reply("404 Not Found", "<html>missing</html>"));
  // Written out by hand to have a status line without a reason phrase. The client has to supply
  // its own wording for a code it does not know.
  server_.on("/599", HttpReply{"HTTP/1.1 599\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
  server_.on("/500", http_reply("500 Internal Server Error", std::string(100000, 'x')));
  // A redirect without a Location gives libcurl nowhere to go, so 302 is the final status and
  // counts as a failure like any other outside 2xx.
  server_.on("/302-nowhere", http_reply("302 Found", ""));
  server_.on("/loop", http_reply("302 Found", "", "Location: /loop\r\n"));
  // The first URL is plain HTTP, so this checks that the limit on protocols also holds for
  // redirect targets.
  server_.on("/to-file", http_reply("302 Found", "", "Location: file:///etc/passwd\r\n"));
  server_.on("/to-404", http_reply("307 Temporary Redirect", "", "Location: /404\r\n"));
  // Promises 100 bytes and sends 40, which gives the "60 bytes remaining" in the expected text.
  server_.on("/cut",
             HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'x')});
  // Stalls before any status line, so the failure belongs to the download phase. The next route
  // stalls after its 200 and so fails while reading the response bytes, with the same libcurl
  // reason.
  server_.on("/silent", HttpReply{"", /*stall=*/true});
  server_.on("/stalls-in-body",
             HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n%PDF", /*stall=*/true});
  // Both faults at once: an error status and a body 98 bytes short. The status has to win, as it
  // tells the user more than the broken transfer.
  server_.on("/404-cut", HttpReply{"HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nab"});

  struct Case {
    std::string path;
    DocumentKind kind;
    std::string expected;
  };
  // The numbers come from SHORT: at least 1 byte per second, measured over 1 second. Changing
  // those limits changes this text.
  const std::string too_slow =
      "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds";
  const Case cases[] = {
      {"/404", DocumentKind::pdf, "error:Server returned error code: 404 Not Found"},
      {"/404", DocumentKind::image, "error:Server returned error code: 404 Not Found"},
      {"/404-cut", DocumentKind::pdf, "error:Server returned error code: 404 Not Found"},
      {"/599", DocumentKind::pdf, "error:Server returned error code: 599 <unknown status code>"},
      {"/500", DocumentKind::image, "error:Server returned error code: 500 Internal Server Error"},
      {"/302-nowhere", DocumentKind::pdf, "error:Server returned error code: 302 Found"},
      {"/to-404", DocumentKind::pdf, "error:Server returned error code: 404 Not Found"},
      {"/loop", DocumentKind::pdf, "error:Failed to download PDF: Maximum (10) redirects followed"},
      {"/to-file", DocumentKind::image,
       "error:Failed to download image: Protocol \"file\" not supported or disabled in libcurl"},
      {"/cut", DocumentKind::pdf,
       "error:Failed to read PDF response bytes: transfer closed with 60 bytes remaining to read"},
      {"/cut", DocumentKind::image,
       "error:Failed to read image response bytes: transfer closed with 60 bytes remaining to "
       "read"},
      {"/silent", DocumentKind::pdf, "error:Failed to download PDF: " + too_slow},
      {"/stalls-in-body", DocumentKind::image,
       "error:Failed to read image response bytes: " + too_slow},
  };
  for (const Case& c : cases) EXPECT_EQ(fetch(c.path, c.kind), c.expected) << c.path;
}

TEST_F(Download, ASlowButMovingAnswerIsNotCutOff) {
  // The body in 4-byte pieces 300 ms apart: about 3 s in all, far longer
  // than the 1 s low-speed window, yet never below 1 byte/s.
  std::string body = "%PDF-1.4\n" + std::string(31, 's');
  // 40 bytes make ten pieces. At 4 bytes per 300 ms the rate is about 13 bytes per second, well
  // above the limit of 1. The transfer also outlasts the 2000 ms in SHORT, so that value must not
  // act as a cap on the whole download.
  HttpReply slow = http_reply("200 OK", body);
  slow.piece = 4;
  slow.pause = std::chrono::milliseconds(300);
  server_.on("/slow.pdf", slow);
  EXPECT_EQ(fetch("/slow.pdf"), "ok:hollin_raw_job_7_P.pdf:" + body);
}

TEST_F(Download, AddressesOtherThanHttpAreRefused) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const Case cases[] = {
      {"file:///etc/passwd",
       "Failed to download PDF: Protocol \"file\" not supported or disabled in libcurl"},
      {"ftp://127.0.0.1/x.pdf",
       "Failed to download PDF: Protocol \"ftp\" not supported or disabled in libcurl"},
      {"not a url", "Failed to download PDF: URL using bad/illegal format or missing URL"},
      {"", "Failed to download PDF: URL using bad/illegal format or missing URL"},
      {std::string("http://127.0.0.1/\0x", 19),
       "Failed to download PDF: URL using bad/illegal format or missing URL"},
  };
  for (const Case& c : cases) {
    // Called directly, because fetch() builds its URL from the server's address and could not pass
    // these through.
    auto file = download_document(c.url, DocumentKind::pdf, dir_.path(), "stem", SHORT);
    EXPECT_EQ(file ? "ok" : file.error(), c.expected) << c.url;
  }
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{});
}

// With only the network allowed, this computer's own addresses are refused
// on every hop, unless the URL names the trusted host; nothing reaches the
// server then, and the text gives nothing away about the address.
TEST_F(Download, OnlyTheNetworkWhenAsked) {
  server_.on("/doc.pdf", http_reply("200 OK", PDF));
  server_.on("/png", http_reply("200 OK", PNG));
  const std::string elsewhere = "http://localhost:" + std::to_string(server_.port()) + "/doc.pdf";
  server_.on("/away", http_reply("302 Found", "", "Location: " + elsewhere + "\r\n"));
  struct Case {
    std::string path;
    DocumentKind kind;
    std::string trusted_host;
    std::string expected;
    int document_hits;  // of /doc.pdf, counted across the cases
  };
  // The hit counts add up from case to case, so the order matters. The second case trusts a host
  // the URL does not name, which must change nothing. In the last one the count stays at 1: the
  // redirect was refused before /doc.pdf was requested again.
  const std::vector<Case> cases = {
      {"/doc.pdf", DocumentKind::pdf, "", "error:Failed to download PDF: address not allowed", 0},
      {"/png", DocumentKind::image, "192.0.2.1",
       "error:Failed to download image: address not allowed", 0},
      {"/doc.pdf", DocumentKind::pdf, "127.0.0.1", "ok:hollin_raw_job_7_P.pdf:" + PDF, 1},
      {"/png", DocumentKind::image, "127.0.0.1", "ok:hollin_raw_job_7_P.png:" + PNG, 1},
      // A redirect from the trusted host to another name of this computer.
      {"/away", DocumentKind::pdf, "127.0.0.1", "error:Failed to download PDF: address not allowed",
       1},
  };
  for (const Case& c : cases) {
    DownloadLimits limits = SHORT;
    limits.network_only = true;
    limits.trusted_host = c.trusted_host;
    EXPECT_EQ(fetch(c.path, c.kind, limits), c.expected) << c.path << " " << c.trusted_host;
    EXPECT_EQ(server_.hits("/doc.pdf"), c.document_hits) << c.path << " " << c.trusted_host;
  }
}

// A host that trickles bytes passes the speed limit but not the overall one,
// and a stop ends a transfer that would otherwise go on.
TEST_F(Download, EndsOnTheOverallLimitAndOnAStop) {
  // About 10 bytes per second clears the low-speed limit of 1, so that limit cannot be what ends
  // this transfer. With 409 bytes to send, the 2 second total is reached long before the body is
  // complete.
  HttpReply trickle =
      http_reply("200 OK", "%PDF-1.4\n" + std::string(400, 't'));  // 1 byte / 100 ms: 40 s
  trickle.piece = 1;
  trickle.pause = std::chrono::milliseconds(100);
  server_.on("/trickle.pdf", trickle);
  server_.on("/silent", HttpReply{"", /*stall=*/true});

  DownloadLimits overall = SHORT;
  overall.total_time = std::chrono::seconds(2);
  const std::string ended = fetch("/trickle.pdf", DocumentKind::pdf, overall);
  // Compared by its start, since libcurl goes on with the elapsed time and byte counts, which
  // differ from run to run.
  EXPECT_TRUE(ended.starts_with("error:Failed to read PDF response bytes: Operation timed out"))
      << ended;

  // Already set before the transfer begins, and declared here so that it outlives both fetches,
  // which reach it through a pointer.
  std::atomic<bool> stop{true};
  // The low-speed window is 60 seconds here, so a silent server would not trip it for a minute and
  // the quick end has to come from the stop flag.
  DownloadLimits stopped{std::chrono::milliseconds(2000), 1, std::chrono::seconds(60)};
  stopped.stop = &stop;
  EXPECT_EQ(fetch("/silent", DocumentKind::pdf, stopped), "error:The client is shutting down");
  // An image this time, and a server that does send data: the text for a stop names neither the
  // kind of document nor the phase.
  EXPECT_EQ(fetch("/trickle.pdf", DocumentKind::image, stopped),
            "error:The client is shutting down");
}

TEST_F(Download, RefusedConnectionIsADownloadFailure) {
  int port = 0;
  {
    // Borrows a port that was just in use and lets the server go at the end of the block, so that
    // nothing should be listening there when the download connects.
    HttpServer closed;
    port = closed.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/doc.pdf";
  auto file = download_document(url, DocumentKind::pdf, dir_.path(), "stem", SHORT);
  ASSERT_FALSE(file);
  // libcurl puts the elapsed time in the middle of its text.
  EXPECT_TRUE(file.error().starts_with(
      "Failed to download PDF: Failed to connect to 127.0.0.1 port " + std::to_string(port)))
      << file.error();
  EXPECT_TRUE(file.error().ends_with(": Couldn't connect to server")) << file.error();
}

TEST_F(Download, ATakenNameGetsASuffixBeforeTheExtension) {
  server_.on("/doc.pdf", http_reply("200 OK", PDF));
  testing::write_file(dir_.path() / "hollin_raw_job_7_P.pdf", "someone else's");
  std::filesystem::create_symlink("/etc/hostname", dir_.path() / "hollin_raw_job_7_P.png");
  {
    // The block ends the TempFile's life before the directory is listed. The suffixed file must be
    // gone by then, leaving just the two entries made by hand.
    auto pdf = download_document(server_.url("/doc.pdf"), DocumentKind::pdf, dir_.path(),
                                 "hollin_raw_job_7_P", SHORT);
    ASSERT_TRUE(pdf) << pdf.error();
    std::string name = pdf->path().filename().string();
    EXPECT_TRUE(name.starts_with("hollin_raw_job_7_P_")) << name;
    EXPECT_TRUE(name.ends_with(".pdf")) << name;
    EXPECT_EQ(read_file(pdf->path()), PDF);
  }
  // The file that was in the way must be neither overwritten nor removed along with the download.
  EXPECT_EQ(read_file(dir_.path() / "hollin_raw_job_7_P.pdf"), "someone else's");
  EXPECT_EQ(dir_.entries(),
            (std::vector<std::string>{"hollin_raw_job_7_P.pdf", "hollin_raw_job_7_P.png"}));
  std::filesystem::remove(dir_.path() / "hollin_raw_job_7_P.pdf");
  std::filesystem::remove(dir_.path() / "hollin_raw_job_7_P.png");
}

TEST_F(Download, AFailedWriteLeavesNoPartialFile) {
  // Four times the 64 KiB limit set below, so the write fails partway with data already on disk.
  // The directory check inside fetch() then shows that this partial file was removed.
  server_.on("/big.pdf", http_reply("200 OK", std::string(256 * 1024, 'p')));
  server_.on("/missing-dir.pdf", http_reply("200 OK", PDF));
  // A real write failure: the file-size limit makes write() fail with EFBIG.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets write() return the error the test wants
  // to see.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Lowers the soft limit and leaves the hard one alone, because an unprivileged process could not
  // raise a hard limit again afterwards.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Kept in a variable so that the limit and the handler are put back before the comparison. Both
  // apply to the whole process and would otherwise affect later tests and any log file being
  // written.
  std::string result = fetch("/big.pdf");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, "error:Failed to write temp PDF file: File too large");

  // The server answers in full, so the missing directory is what fails. The message says "image"
  // although the URL ends in .pdf: the wording follows the kind passed in.
  auto file = download_document(server_.url("/missing-dir.pdf"), DocumentKind::image,
                                dir_.path() / "missing", "stem", SHORT);
  EXPECT_EQ(file ? "ok" : file.error(),
            "Failed to write temp image file: No such file or directory");
}

TEST(TempFile, NamesStayInsideTheDirectory) {
  struct Case {
    std::string_view job, printer, stem;
  };
  // Slashes become underscores in both parts, so "../../etc/x" turns into ".._.._etc_x", where the
  // dots can no longer climb out of the directory. Spaces are replaced in the printer name but
  // kept in the job id. With both empty, the fixed prefix and the separator remain, giving two
  // underscores in a row.
  const Case cases[] = {
      {"42", "Office Laser", "hollin_raw_job_42_Office_Laser"},
      {"../../etc/x", "a/b c", "hollin_raw_job_.._.._etc_x_a_b_c"},
      {"id with space", "P", "hollin_raw_job_id with space_P"},
      {"", "", "hollin_raw_job__"},
  };
  for (const Case& c : cases) EXPECT_EQ(job_file_stem(c.job, c.printer), c.stem);
}

TEST(TempFile, DirectoryFromTmpdir) {
  {
    testing::ScopedEnv env("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(temp_dir(), "/var/tmp/x");
  }
  {
    // An empty value counts as unset. Taken literally it would yield an empty path, and the files
    // would land in the current directory.
    testing::ScopedEnv env("TMPDIR", "");
    EXPECT_EQ(temp_dir(), "/tmp");
  }
  {
    testing::ScopedEnv env("TMPDIR", std::nullopt);
    EXPECT_EQ(temp_dir(), "/tmp");
  }
}

}  // namespace
}  // namespace hollin
