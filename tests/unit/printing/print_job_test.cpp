// One print job end to end: document decoded or downloaded, submitted to a
// private cupsd (or a simulated printer), one log entry per printer.
// hollin-test: cups with-cupsd
#include "core/printing/print_job.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/commands/printer_commands.h"
#include "core/printing/base64.h"
#include "core/printing/printer.h"
#include "core/state/storage.h"
#include "support/printing_fixture.h"
#include "support/printing_http_server.h"

namespace hollin {
namespace {

using testing::add_queue;
using testing::http_reply;
using testing::HttpReply;
using testing::HttpServer;
using testing::read_file;
using testing::ScopedEnv;
using testing::spooled_document;

// The 1 and the last second come back in the "Operation too slow" text expected below. They keep
// the download from the silent server to about a second.
const DownloadLimits SHORT{std::chrono::milliseconds(2000), 1, std::chrono::seconds(1)};
const std::string PDF = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
// The length is given because the bytes contain NULs, at which a string built from the bare
// literal would end. It counts 8 bytes of signature, 4 of chunk length and 4 of chunk type.
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string JPG = "\xFF\xD8\xFF\xE0\0\x10JFIF";

// The expected texts are spelled out here instead of being taken from the code under test, so a
// change in wording fails the tests. The same text is expected in the log entry and in the answer.
std::string success(std::string_view title, std::string_view printer) {
  return "Job '" + std::string(title) + "' printed successfully on " + std::string(printer);
}
std::string failure(std::string_view title, std::string_view printer, std::string_view why) {
  return "Job '" + std::string(title) + "' failed on " + std::string(printer) + ": " +
         std::string(why);
}

class PrintJob : public testing::PrintingTest {
 protected:
  // The data directory is redirected before the state is created, so that saving the state writes
  // to the scratch directory and not to the settings of the user running the tests.
  void SetUp() override {
    PrintingTest::SetUp();
    data_env_.emplace("XDG_DATA_HOME", data_.path().string());
    state_ = std::make_unique<AppStateWrapper>(AppState{}, nullptr);
  }
  // Runs in the reverse order: the state goes first, while XDG_DATA_HOME still points to the
  // scratch directory.
  void TearDown() override {
    state_.reset();
    data_env_.reset();
    PrintingTest::TearDown();
  }

  // The change is made under the state's lock. The result is checked because with_lock reports an
  // error once an earlier call has thrown inside it.
  void select(std::vector<std::string> printers) {
    ASSERT_TRUE(state_->with_lock(
        [&](AppState& s) { s.settings.selected_printers = std::move(printers); }));
  }
  std::vector<PrintLog> logs() {
    // Copies the log under the lock, so the caller can inspect it freely. The result is used
    // unchecked: do not call this after a test has poisoned the lock.
    return *state_->with_lock([](AppState& s) { return s.print_logs; });
  }
  // The job's answer, as the print_raw_job command gets it.
  std::expected<PrintLog, std::string> print(const PrintRequest& request) {
    // The list of jobs to follow is dropped here; the test that needs it calls run_print_job
    // itself.
    return run_print_job(*state_, request).answer;
  }
  // The command's answer as one text: the entry's message or the error.
  static std::string answer(const std::expected<PrintLog, std::string>& result) {
    // The prefix keeps an error from passing for a success when the texts are compared.
    return result ? "ok: " + result->message : "error: " + result.error();
  }

  testing::ScratchDir data_{"hollin-data"};
  // Optional, so that the variable can be set in SetUp and put back in TearDown at the right
  // moment relative to the state.
  std::optional<ScopedEnv> data_env_;
  std::unique_ptr<AppStateWrapper> state_;
  HttpServer server_;
};

TEST_F(PrintJob, EveryContentTypeReachesCupsAsSpecified) {
  add_queue("Front_Laser", "Front Laser");
  // The raw queue passes bytes on without converting them, as the receipt commands need.
  add_queue("Receipt", "Receipt Printer", /*raw=*/true);
  server_.on("/order.pdf", http_reply("200 OK", PDF));
  server_.on("/label", http_reply("200 OK", JPG));
  // Twelve bytes, with the length given because of the NUL: the escape byte, "@", "Receipt", a
  // line feed, the NUL and 0xFF. It shows that binary data survives decoding and spooling.
  const std::string raw("\x1b@Receipt\n\0\xff", 12);

  // The printer is named once by its queue name and otherwise by its display name, and both must
  // find the queue. The first row has line breaks and a space around the Base64, which are
  // ignored. The image served at /label has no file extension, so its format cannot come from the
  // path.
  struct Case {
    std::string type, content, printer, console;
    std::string cups_title, cups_format, bytes;
  };
  // Every CUPS job is named by the job's title.
  const Case cases[] = {
      {"pdf_base64", "\r\n" + base64::encode(PDF) + "\n ", "Front Laser",
       "📥 WS Job: Decoding base64 PDF\n", "Order 17", "application/pdf", PDF},
      {"image_base64", base64::encode(PNG), "Front_Laser", "📥 WS Job: Decoding base64 image\n",
       "Order 17", "image/png", PNG},
      {"raw_base64", base64::encode(raw), "Receipt Printer",
       "📥 WS Job: Decoding base64 raw payload\n", "Order 17", "application/vnd.cups-raw", raw},
      {"pdf_uri", server_.url("/order.pdf"), "Front Laser",
       "📥 WS Job: Downloading PDF from: " + server_.url("/order.pdf") + "\n", "Order 17",
       "application/pdf", PDF},
      {"image_uri", server_.url("/label"), "Front Laser",
       "📥 WS Job: Downloading image from: " + server_.url("/label") + "\n", "Order 17",
       "image/jpeg", JPG},
  };
  // The output is captured around the print call alone and compared whole, so an extra or missing
  // console line fails the case.
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    auto result = print({.job_id = "J-1",
                         .title = "Order 17",
                         .content_type = c.type,
                         .content = c.content,
                         .printer_name = c.printer,
                         .limits = SHORT});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.console) << c.type;
    // Checked with ASSERT because the lines below read through the result, which holds no entry on
    // failure.
    ASSERT_EQ(answer(result), "ok: " + success("Order 17", c.printer)) << c.type;
    EXPECT_EQ(result->status, "success");
    EXPECT_EQ(result->order_id, 0u);
    // The job carries a title and no order of its own, so the entry's order id is 0 and the title
    // stands as the order number.
    EXPECT_EQ(result->order_number, "Order 17");
    // The log repeats the printer's name as the request gave it, even where that was the queue's
    // name.
    EXPECT_EQ(result->printer_name, c.printer);
    // The time differs from run to run, so its length is compared and not its value.
    EXPECT_EQ(result->printed_at.size(), 19u) << result->printed_at;
    // The staged file must be gone as soon as the answer is there, not just at the end of the
    // program.
    EXPECT_EQ(tmp_.entries(), std::vector<std::string>{}) << c.type;
  }

  auto jobs = new_jobs(std::size(cases));
  ASSERT_EQ(jobs.size(), std::size(cases));
  // Jobs are printed one after another, so the scheduler's list is in the order of the table and
  // one index serves both.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].title, cases[i].cups_title) << cases[i].type;
    EXPECT_EQ(jobs[i].format, cases[i].cups_format) << cases[i].type;
    // Compares what the scheduler spooled byte for byte with the document before encoding, which
    // covers the whole way from decoding or download to submission.
    EXPECT_EQ(spooled_document(jobs[i].id), cases[i].bytes) << cases[i].type;
  }
  EXPECT_EQ(logs().size(), std::size(cases));
}

// The CUPS job's name is the title within IPP's 255-octet name limit, cut
// on a character boundary; the scheduler keeps it as given.
TEST_F(PrintJob, TheCupsJobIsNamedByTheTitleWithinTheNameLimit) {
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  // Two bytes per character make 400 bytes, well over the limit, with character boundaries at even
  // offsets.
  for (int i = 0; i < 200; ++i) accents += e_acute;  // 400 bytes
  struct Case {
    std::string title, name;
  };
  // The marker "…" takes three bytes in UTF-8, which leaves 252 for the title. A title of 255
  // bytes is kept whole, while 256 bytes become 252 + 3. A NUL ends the name, so "A\0B" becomes
  // "A", and a title with nothing before the NUL is treated like an empty one.
  const Case cases[] = {
      {"Order 17", "Order 17"},
      {std::string(255, 'a'), std::string(255, 'a')},
      {std::string(256, 'a'), std::string(252, 'a') + "…"},
      // 126 characters of two bytes and the marker: 255 bytes, no character split
      {accents, accents.substr(0, 252) + "…"},
      {"", "Untitled"},
      {std::string("A\0B", 3), "A"},
      {std::string("\0B", 2), "Untitled"},
  };
  for (const Case& c : cases) EXPECT_EQ(cups_job_name(c.title), c.name) << c.title;

  add_queue("Front_Laser", "Front Laser");
  // The two shortened names also go through the real scheduler, to show that it takes 255 bytes
  // and gives them back unchanged. The indexes refer to rows of the table above, so keep its
  // order.
  for (const Case& c : {cases[2], cases[3]}) {
    auto result = print({.job_id = "J-1",
                         .title = c.title,
                         .content_type = "pdf_base64",
                         .content = base64::encode(PDF),
                         .printer_name = "Front Laser"});
    ASSERT_TRUE(result) << result.error();
  }
  auto jobs = new_jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].title, cases[2].name);
  EXPECT_EQ(jobs[1].title, cases[3].name);
}

TEST_F(PrintJob, BadInputEndsInAnExactErrorEntryAndAnswer) {
  add_queue("Front_Laser", "Front Laser");
  server_.on("/404", http_reply("404 Not Found", "missing"));
  // The status line has no reason phrase and the code has no standard one, which leads to the
  // "<unknown status code>" text.
  server_.on("/599", HttpReply{"HTTP/1.1 599\r\nContent-Length: 0\r\n\r\n"});
  // Announces 100 bytes and sends 40, hence the "60 bytes remaining" in the expected error.
  server_.on("/cut",
             HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'x')});
  // Accepts the request and then sends nothing, so the download ends by the low-speed limit set in
  // SHORT.
  server_.on("/silent", HttpReply{"", /*stall=*/true});
  const std::string refusal(HTML_REFUSAL);
  const std::string slow =
      "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds";

  struct Case {
    std::string type, content, printer, why;
  };
  // The offsets count from the start of the Base64 text. In "JVBE\nRi0x" the line feed, code 10,
  // is at offset 4: breaks are tolerated around the text but not inside it. A data URL fails at
  // its colon, code 58. In "QUJDRB==" the last symbol, B, leaves bits set that no byte uses.
  // Content types and printer names must match in case, so "PDF_BASE64" and "front laser" are
  // refused.
  const Case cases[] = {
      {"pdf_base64", "JVBE\nRi0x", "Front Laser",
       "Failed to decode base64 print data: Invalid symbol 10, offset 4."},
      {"pdf_base64", "JVBERi0", "Front Laser",
       "Failed to decode base64 print data: Invalid padding"},
      {"image_base64", "iVBORw0KGgo=====", "Front Laser",
       "Failed to decode base64 image data: Invalid padding"},
      {"image_base64", "data:image/png;base64,iVBORw0KGgo=", "Front Laser",
       "Failed to decode base64 image data: Invalid symbol 58, offset 4."},
      {"raw_base64", "QUJDRB==", "Front Laser",
       "Failed to decode base64 raw data: Invalid last symbol 66, offset 5."},
      {"raw_base64", "QUJDR", "Front Laser",
       "Failed to decode base64 raw data: Invalid input length."},
      {"html", "<h1>Order</h1>", "Front Laser", refusal},
      {"PDF_BASE64", base64::encode(PDF), "Front Laser", refusal},
      {"text/pdf", base64::encode(PDF), "Front Laser", refusal},
      {"pdf_base64", base64::encode(PDF), "Back Office", "Printer 'Back Office' not found"},
      {"pdf_base64", base64::encode(PDF), "../../etc/evil", "Printer '../../etc/evil' not found"},
      {"image_base64", base64::encode(PNG), "front laser", "Printer 'front laser' not found"},
      {"raw_base64", base64::encode("x"), "Nowhere", "Printer 'Nowhere' not found"},
      {"pdf_uri", server_.url("/404"), "Front Laser", "Server returned error code: 404 Not Found"},
      {"pdf_uri", server_.url("/599"), "Front Laser",
       "Server returned error code: 599 <unknown status code>"},
      {"image_uri", server_.url("/cut"), "Front Laser",
       "Failed to read image response bytes: transfer closed with 60 bytes remaining to read"},
      {"pdf_uri", server_.url("/silent"), "Front Laser", "Failed to download PDF: " + slow},
      {"pdf_uri", "file:///etc/passwd", "Front Laser",
       "Failed to download PDF: Protocol \"file\" not supported or disabled in libcurl"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    // The id contains slashes and dots, so it would show up as a path problem if it were used to
    // build the name of the staged file.
    auto result = print({.job_id = "J/../2",
                         .title = "T 1",
                         .content_type = c.type,
                         .content = c.content,
                         .printer_name = c.printer,
                         .limits = SHORT});
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer(result), "error: " + failure("T 1", c.printer, c.why)) << c.type;
    // The entry is read with back(), which needs a log that is not empty.
    ASSERT_FALSE(logs().empty());
    PrintLog last = logs().back();
    EXPECT_EQ(last.status, "error");
    EXPECT_EQ(last.printer_name, c.printer);
    EXPECT_EQ(last.message, failure("T 1", c.printer, c.why));
    // A failure at any of these stages must not leave a staged file behind.
    EXPECT_EQ(tmp_.entries(), std::vector<std::string>{}) << c.type << " " << c.content;
  }
  // One entry per case: a failed attempt is logged just like a successful one.
  EXPECT_EQ(logs().size(), std::size(cases));
  // None of the failures got as far as creating a job, including those that name an existing
  // queue.
  EXPECT_EQ(new_jobs(0).size(), 0u);
}

TEST_F(PrintJob, EmptyAndLargeDocuments) {
  add_queue("Front_Laser", "Front Laser");
  // 20 << 20 is 20 MiB, so the document is far larger than a single read or write.
  std::string large = "%PDF-1.4\n" + std::string(20 << 20, 'L');
  // An empty text is valid Base64 for zero bytes. Decoding and staging succeed, and the error has
  // to come from CUPS.
  auto empty = print({.job_id = "E",
                      .title = "Empty",
                      .content_type = "pdf_base64",
                      .content = "",
                      .printer_name = "Front Laser",
                      .limits = SHORT});
  auto big = print({.job_id = "B",
                    .title = "Big",
                    .content_type = "pdf_base64",
                    .content = base64::encode(large),
                    .printer_name = "Front Laser",
                    .limits = SHORT});
  // CUPS refuses an empty document: the job must not be reported as printed.
  EXPECT_EQ(answer(empty), "error: " + failure("Empty", "Front Laser",
                                               "PDF print failed: print error: cupsPrintFile (No "
                                               "file in print request.)"));
  EXPECT_EQ(answer(big), "ok: " + success("Big", "Front Laser"));
  // The refused one was created and then cancelled by libcups.
  auto jobs = new_jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  // The jobs come in the order they were submitted, so the refused empty document is first. Its
  // state is checked to show that no half-made job stays in the queue.
  EXPECT_EQ(jobs[0].state, IPP_JSTATE_CANCELED);
  EXPECT_EQ(jobs[1].state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(spooled_document(jobs[1].id), large);
}

TEST_F(PrintJob, UnwritableTemporaryDirectoryIsAStagingError) {
  add_queue("Front_Laser", "Front Laser");
  server_.on("/order.pdf", http_reply("200 OK", PDF));
  // Points the temporary directory at a path that does not exist, after the fixture and the queue
  // have been set up with a working one.
  ScopedEnv missing("TMPDIR", (files_.path() / "missing").string());
  struct Case {
    std::string type, content, why;
  };
  // All four types fail while the document is being written. For pdf_uri the download itself works
  // and the error comes after it. The raw type has its own wording, with the system's text behind
  // "file error".
  const Case cases[] = {
      {"pdf_base64", base64::encode(PDF),
       "Failed to write temp PDF file: No such file or directory"},
      {"image_base64", base64::encode(PNG),
       "Failed to write temp image file: No such file or directory"},
      {"pdf_uri", server_.url("/order.pdf"),
       "Failed to write temp PDF file: No such file or directory"},
      {"raw_base64", base64::encode("raw"),
       "Raw print failed: file error: No such file or directory"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    auto result = print({.job_id = "J",
                         .title = "T",
                         .content_type = c.type,
                         .content = c.content,
                         .printer_name = "Front Laser",
                         .limits = SHORT});
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer(result), "error: " + failure("T", "Front Laser", c.why)) << c.type;
  }
  // Without a staged file nothing may be submitted, although the queue exists and the scheduler is
  // running.
  EXPECT_EQ(new_jobs(0).size(), 0u);
}

TEST_F(PrintJob, UnreachableSchedulerIsAnErrorEntry) {
  add_queue("Front_Laser", "Front Laser");
  // The queue was added through the working scheduler; from here on the client library is pointed
  // at a socket that does not exist.
  ScopedEnv dead("CUPS_SERVER", (files_.path() / "no-cupsd.sock").string());
  // A fresh thread starts without libcups's cached connection.
  std::expected<PrintLog, std::string> result;
  // The thread is joined in the same statement, so result is complete before it is read below.
  std::thread([&] {
    result = print({.job_id = "J",
                    .title = "T",
                    .content_type = "pdf_base64",
                    .content = base64::encode(PDF),
                    .printer_name = "Front Laser"});
  }).join();
  // The name is looked up at the scheduler first, so an unreachable one shows up as a printer that
  // was not found and not as a connection error.
  EXPECT_EQ(answer(result),
            "error: " + failure("T", "Front Laser", "Printer 'Front Laser' not found"));
}

TEST_F(PrintJob, EachSelectedPrinterGetsItsOwnCupsJobAndEntry) {
  add_queue("Front_Laser", "Front Laser");
  add_queue("Back_Laser", "Back Laser");
  server_.on("/order.pdf", http_reply("200 OK", PDF));
  // One printer is selected by display name and the other by queue name; the log entries keep the
  // two spellings.
  select({"Front Laser", "Back_Laser"});

  // A missing printer name and an empty one both mean the selected printers.
  std::optional<std::string_view> unnamed[] = {std::nullopt, std::string_view("")};
  for (auto printer : unnamed) {
    auto result = print({.job_id = "J",
                         .title = "Order 9",
                         .content_type = "pdf_uri",
                         .content = server_.url("/order.pdf"),
                         .printer_name = printer,
                         .limits = SHORT});
    // With several printers the answer is the entry of the last one.
    EXPECT_EQ(answer(result), "ok: " + success("Order 9", "Back_Laser"));
  }
  // Two jobs on two printers make four submissions but only two downloads.
  EXPECT_EQ(server_.hits("/order.pdf"), 2);  // downloaded once per job
  auto jobs = new_jobs(4);
  ASSERT_EQ(jobs.size(), 4u);
  std::vector<std::string> queues;
  for (const auto& job : jobs) queues.push_back(job.printer);
  // Each job goes through the printers in the order they were selected, and the second job starts
  // after the first is done.
  EXPECT_EQ(queues,
            (std::vector<std::string>{"Front_Laser", "Back_Laser", "Front_Laser", "Back_Laser"}));
  std::vector<std::string> messages;
  for (const auto& entry : logs()) messages.push_back(entry.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          success("Order 9", "Front Laser"), success("Order 9", "Back_Laser"),
                          success("Order 9", "Front Laser"), success("Order 9", "Back_Laser")}));
  // The state file holds them too.
  std::string file = read_file(data_.path() / "corvanta" / "settings.json");
  EXPECT_NE(file.find(success("Order 9", "Back_Laser")), std::string::npos);
}

// The document is decoded or downloaded once per job into one file, which
// every printer is given, and one console line stands for the one decoding.
TEST_F(PrintJob, OneJobStagesOneFileForAllItsPrinters) {
  add_queue("Front_Laser", "Front Laser");
  // One normal and one raw queue, to show that both kinds are handed the same bytes from the
  // shared file.
  add_queue("Back_Laser", "Back Laser", /*raw=*/true);
  server_.on("/order.pdf", http_reply("200 OK", PDF));
  server_.on("/label", http_reply("200 OK", JPG));
  const std::string big = "%PDF-1.4\n" + std::string(3 << 20, 'B');  // many pieces
  const std::string tiff("II*\0", 4);                                // shorter than a piece
  const std::string raw("\x1b@Receipt\n\0\xff", 12);
  select({"Front Laser", "Back_Laser"});

  struct Case {
    std::string type, content, console, cups_title, bytes;
  };
  const Case cases[] = {
      {"pdf_base64", " \n" + base64::encode(big) + "\r\n", "📥 WS Job: Decoding base64 PDF\n",
       "Order 2", big},
      {"image_base64", base64::encode(PNG), "📥 WS Job: Decoding base64 image\n", "Order 2", PNG},
      {"raw_base64", base64::encode(raw), "📥 WS Job: Decoding base64 raw payload\n", "Order 2",
       raw},
      {"pdf_uri", server_.url("/order.pdf"),
       "📥 WS Job: Downloading PDF from: " + server_.url("/order.pdf") + "\n", "Order 2", PDF},
      {"image_uri", server_.url("/label"),
       "📥 WS Job: Downloading image from: " + server_.url("/label") + "\n", "Order 2", JPG},
  };
  // new_jobs returns the jobs since the start of the test, so this running total says both how
  // many to wait for and where the current case begins.
  std::size_t submitted = 0;
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    auto result = print({.job_id = "J-2",
                         .title = "Order 2",
                         .content_type = c.type,
                         .content = c.content,
                         .printer_name = std::nullopt,
                         .limits = SHORT});
    // One line although two printers are served; a second decoding or download would print a
    // second line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.console) << c.type;
    EXPECT_EQ(answer(result), "ok: " + success("Order 2", "Back_Laser")) << c.type;
    // The shared file must last until the second printer has been given it and be removed before
    // the answer returns.
    EXPECT_EQ(tmp_.entries(), std::vector<std::string>{}) << c.type;
    submitted += 2;
    auto jobs = new_jobs(submitted);
    ASSERT_EQ(jobs.size(), submitted) << c.type;
    // Each case adds two jobs in selection order, so even indexes belong to Front_Laser and odd
    // ones to Back_Laser.
    for (std::size_t i = submitted - 2; i < submitted; ++i) {
      EXPECT_EQ(jobs[i].printer, i % 2 == 0 ? "Front_Laser" : "Back_Laser") << c.type;
      EXPECT_EQ(jobs[i].title, c.cups_title) << c.type;
      EXPECT_EQ(spooled_document(jobs[i].id), c.bytes) << c.type;
    }
  }
  // One hit for two printers shows that the file was shared and not fetched again.
  EXPECT_EQ(server_.hits("/order.pdf"), 1);
  EXPECT_EQ(server_.hits("/label"), 1);

  // Bad Base64 fails every printer with the decoder's text, and leaves no file.
  ::testing::internal::CaptureStdout();
  // The document encodes to more than four million characters, so position 1 << 20 = 1048576 lies
  // well inside. The asterisk there, code 42, is met after a good part has been decoded, and that
  // part must not be printed or left on disk.
  auto bad = print({.job_id = "J-3",
                    .title = "Order 3",
                    .content_type = "pdf_base64",
                    .content = base64::encode(big).replace(1 << 20, 1, "*"),
                    .printer_name = std::nullopt,
                    .limits = SHORT});
  ::testing::internal::GetCapturedStdout();
  const std::string why = "Failed to decode base64 print data: Invalid symbol 42, offset 1048576.";
  EXPECT_EQ(answer(bad), "error: " + failure("Order 3", "Back_Laser", why));
  auto all = logs();
  ASSERT_GE(all.size(), 2u);
  // The last entry belongs to Back_Laser and the one before it to Front_Laser: both printers get
  // an entry with the same error, though the text was decoded once.
  EXPECT_EQ(all[all.size() - 2].message, failure("Order 3", "Front Laser", why));
  EXPECT_EQ(tmp_.entries(), std::vector<std::string>{});
  // The count is unchanged, so neither printer was sent the part before the bad symbol.
  EXPECT_EQ(new_jobs(submitted).size(), submitted);
}

TEST_F(PrintJob, TheLastPrinterDecidesTheAnswer) {
  add_queue("Front_Laser", "Front Laser");
  struct Case {
    std::vector<std::string> selected;
    std::string answer;
  };
  // The first two rows hold the same printers in opposite order and give opposite answers. A
  // failure on an earlier printer does not stop the later ones and shows up only in the log. The
  // same printer selected twice is printed on twice.
  const Case cases[] = {
      {{"Missing", "Front Laser"}, "ok: " + success("T", "Front Laser")},
      {{"Front Laser", "Missing"},
       "error: " + failure("T", "Missing", "Printer 'Missing' not found")},
      {{"Simulated_A", "Simulated_A"}, "ok: " + success("T", "Simulated_A")},
  };
  for (const Case& c : cases) {
    select(c.selected);
    // Entries pile up over the cases, so each case is measured by the two it adds.
    std::size_t before = logs().size();
    ::testing::internal::CaptureStdout();
    auto result = print({.job_id = "J",
                         .title = "T",
                         .content_type = "pdf_base64",
                         .content = base64::encode(PDF)});
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer(result), c.answer);
    EXPECT_EQ(logs().size(), before + 2);
  }
}

// Only what a real queue accepted is followed afterwards: its queue, the
// printer's name as the log shows it and the CUPS job id, in printing order.
TEST_F(PrintJob, TheJobsToFollowAreTheOnesRealQueuesAccepted) {
  add_queue("Front_Laser", "Front Laser");
  add_queue("Back_Laser", "Back Laser");
  // Two of the four cannot be followed: Missing has no queue, and the simulated printer saves the
  // document without handing it to CUPS. Both stand between the real ones, so the order of the
  // result is tested as well.
  select({"Front Laser", "Missing", "Simulated_A", "Back_Laser"});
  const std::string content = base64::encode(PDF);
  ::testing::internal::CaptureStdout();
  // Called directly because the print helper keeps only the answer and drops the submitted jobs.
  PrintedJob printed = run_print_job(
      *state_,
      {.job_id = "J", .title = "Order 4", .content_type = "pdf_base64", .content = content});
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer(printed.answer), "ok: " + success("Order 4", "Back_Laser"));

  auto jobs = new_jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  ASSERT_EQ(printed.submitted.size(), 2u);
  // The ids are taken from the scheduler's own list, so they must be those it assigned. The second
  // printer was selected by its queue name, which therefore appears in both fields.
  const FollowedJob expected[] = {{"Front_Laser", "Front Laser", jobs[0].id, "Order 4", 0, 0},
                                  {"Back_Laser", "Back_Laser", jobs[1].id, "Order 4", 0, 0}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    FollowedJob got = printed.submitted[i];
    // The submission time comes from the real clock. It is checked to be set and then zeroed, so
    // that the remaining fields can be compared as a whole.
    EXPECT_GT(got.submitted_at, 0) << i;
    got.submitted_at = 0;
    EXPECT_EQ(got, expected[i]) << i;
  }

  // A job that fails everywhere leaves nothing to follow.
  select({"Front Laser"});
  // A single asterisk is not valid Base64, so the job fails before it reaches the one selected
  // printer.
  PrintedJob refused = run_print_job(
      *state_, {.job_id = "J", .title = "T", .content_type = "pdf_base64", .content = "*"});
  EXPECT_FALSE(refused.answer);
  EXPECT_TRUE(refused.submitted.empty());
}

TEST_F(PrintJob, NoTargetOrPoisonedLockFailsBeforeAnyAttempt) {
  select({});
  // HTML content would be refused by a real printer, but the missing target is noticed first: the
  // answer names that, and no entry is written because there is no printer to log it for.
  EXPECT_EQ(answer(print({.job_id = "J", .title = "T", .content_type = "html", .content = "<p>"})),
            "error: No printers selected");
  EXPECT_EQ(answer(print({.job_id = "J",
                          .title = "T",
                          .content_type = "html",
                          .content = "<p>",
                          .printer_name = ""})),
            "error: No printers selected");
  // Must come before the lock is poisoned below, since logs() relies on a lock that still works.
  EXPECT_EQ(logs().size(), 0u);

  // An exception that leaves with_lock reaches the caller and marks the state as poisoned; later
  // calls get an error and no access to the state.
  EXPECT_THROW(state_->with_lock([](AppState&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // No printer is named, so the selection has to be read from the state, and the lock's error
  // becomes the answer.
  EXPECT_EQ(answer(print({.job_id = "J", .title = "T", .content_type = "html", .content = "<p>"})),
            "error: poisoned lock: another task failed inside");
}

TEST_F(PrintJob, APrintedJobStaysPrintedWhenTheLogCannotTakeIt) {
  // Poisoned before printing. The request below names its printer, so the selection is not needed
  // and the job gets as far as the log.
  EXPECT_THROW(state_->with_lock([](AppState&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A simulated printer takes HTML and needs no queue, so in this test the log is the only thing
  // that can fail.
  auto result = print({.job_id = "J",
                       .title = "Order 5",
                       .content_type = "html",
                       .content = "<p>5</p>",
                       .printer_name = "Simulated_Desk"});
  std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer(result), "ok: " + success("Order 5", "Simulated_Desk"));
  // The failed log entry is reported on the error stream with the job, the printer and the
  // outcome, and the answer remains a success. Reporting an error instead could lead the caller to
  // print the same job twice.
  EXPECT_EQ(err,
            "Error adding print log entry for job 'Order 5' on Simulated_Desk (success): poisoned "
            "lock: another task failed inside\n");
  // The document was in fact saved, so the answer is true even without an entry.
  EXPECT_EQ(read_file(debug_.path() / "debug_prints" / "Simulated_Desk_print.html"), "<p>5</p>");
}

TEST_F(PrintJob, SimulatedPrinterWithSpacesAndSlashes) {
  ::testing::internal::CaptureStdout();
  // The slash and the space in the job id must not matter, and the slash in the printer's name
  // must not be taken for a directory.
  auto result = print({.job_id = "a/b c",
                       .title = "T",
                       .content_type = "image_base64",
                       .content = base64::encode(JPG),
                       .printer_name = "Simulated_Back Office/2"});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer(result), "ok: " + success("T", "Simulated_Back Office/2"));
  // In the file name the slash becomes an underscore while the space stays. The extension follows
  // from the image's bytes, as the request just says image_base64.
  auto saved = debug_.path() / "debug_prints" / "Simulated_Back Office_2_print.jpg";
  EXPECT_EQ(read_file(saved), JPG);
  // The staging line comes before the printer's line, and the path is printed in quotes, which
  // keeps a name with spaces readable.
  EXPECT_EQ(out, "📥 WS Job: Decoding base64 image\n📄 [Simulated Print] Saved print job to: \"" +
                     saved.string() + "\"\n");
}

TEST_F(PrintJob, JobIdsTooLongForAFileNameStillPrint) {
  server_.on("/order.pdf", http_reply("200 OK", PDF));
  // 300 characters are more than the 255 bytes that common file systems allow for one file name,
  // so the job would fail if its id became part of one.
  const std::string long_id(300, 'J');
  const std::string types[][2] = {{"pdf_base64", base64::encode(PDF)},
                                  {"image_base64", base64::encode(PNG)},
                                  {"pdf_uri", server_.url("/order.pdf")}};
  for (const auto& [type, content] : types) {
    ::testing::internal::CaptureStdout();
    auto result = print({.job_id = long_id,
                         .title = "T",
                         .content_type = type,
                         .content = content,
                         .printer_name = "Simulated_Desk",
                         .limits = SHORT});
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer(result), "ok: " + success("T", "Simulated_Desk")) << type;
  }
  // The file is named after the printer, so the second PDF job writes to the same name as the
  // first; the image goes by another extension.
  EXPECT_EQ(read_file(debug_.path() / "debug_prints" / "Simulated_Desk_print.pdf"), PDF);
  EXPECT_EQ(tmp_.entries(), std::vector<std::string>{});
}

TEST_F(PrintJob, ConcurrentJobsWithTheSameIdDoNotShareAFile) {
  add_queue("Front_Laser", "Front Laser");
  // Three documents that differ in their last line, listed in alphabetical order, which the
  // comparison at the end relies on.
  const std::string docs[] = {PDF + "%first\n", PDF + "%second\n", PDF + "%third\n"};
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes to its own element and no lock is
  // needed.
  std::vector<std::string> answers(std::size(docs));
  for (std::size_t i = 0; i < std::size(docs); ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      answers[i] = answer(print({.job_id = "same",
                                 .title = "T",
                                 .content_type = "pdf_base64",
                                 .content = base64::encode(docs[i]),
                                 .printer_name = "Front Laser"}));
    });
  }
  // Joined before the answers are read, as the threads write to them and to this frame's
  // variables.
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, "ok: " + success("T", "Front Laser"));
  auto jobs = new_jobs(std::size(docs));
  std::vector<std::string> spooled;
  for (const auto& job : jobs) spooled.push_back(spooled_document(job.id));
  // The threads finish in varying order, so the spooled documents are sorted. If two jobs had
  // shared a file, one document would appear twice or mixed with another.
  std::sort(spooled.begin(), spooled.end());
  EXPECT_EQ(spooled, std::vector<std::string>(std::begin(docs), std::end(docs)));
}

TEST_F(PrintJob, LogKeepsTheNewest200) {
  ASSERT_TRUE(state_->with_lock([](AppState& s) {
    // Fills the log directly with entries numbered 0 to 199, which is quicker than printing 200
    // times and leaves it exactly full.
    for (int i = 0; i < 200; ++i) {
      PrintLog entry;
      entry.order_number = std::to_string(i);
      s.print_logs.push_back(entry);
    }
  }));
  ::testing::internal::CaptureStdout();
  (void)print({.job_id = "J",
               .title = "new",
               .content_type = "html",
               .content = "<p>",
               .printer_name = "Simulated_X"});
  ::testing::internal::GetCapturedStdout();
  auto all = logs();
  ASSERT_EQ(all.size(), 200u);
  // Adding one entry to a full log removes the oldest: number 0 is gone, number 1 leads and the
  // new entry is last.
  EXPECT_EQ(all.front().order_number, "1");
  EXPECT_EQ(all.back().order_number, "new");
}

TEST_F(PrintJob, CommandsAnswerInJson) {
  // The display name has spaces around it, and the list below must show it trimmed.
  add_queue("Front_Laser", "  Front Laser ");
  // Makes this queue the default, which the expected "is_default":true depends on.
  testing::run_command({"lpadmin", "-d", "Front_Laser"});
  CommandContext ctx{*state_, nullptr, nullptr};
  EXPECT_EQ(to_compact(*cmd_list_printers(ctx, {})),
            R"([{"name":"Front Laser","is_default":true,"id":"Front_Laser","status":"Idle",)"
            R"("page_width":null,"page_height":null}])");
  {
    // The variable stands in for the machine's own name, so the answer is the same wherever the
    // test runs. The name comes back whole, with its space and the part after the dot.
    ScopedEnv name("COMPUTERNAME", "Shop PC.local");
    EXPECT_EQ(to_compact(*cmd_get_computer_name(ctx, {})), R"("Shop PC.local")");
  }
  PrintRawJobArgs args{"J", "Order 3", "html", "<p>", std::nullopt};
  // No printer is named and none is selected; the job's error text is passed on as the command's
  // error without any addition.
  EXPECT_EQ(cmd_print_raw_job(ctx, args), CommandResult(std::unexpected("No printers selected")));
  args.printer_name = "Simulated_Desk";
  ::testing::internal::CaptureStdout();
  CommandResult result = cmd_print_raw_job(ctx, args);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result);
  // A successful command answers with the same JSON as the newest log entry, so the page can show
  // the answer like an entry from the log.
  Json expected = to_json(logs().back());
  EXPECT_EQ(*result, expected);
  EXPECT_EQ((*result)["message"], success("Order 3", "Simulated_Desk"));
}

TEST_F(PrintJob, DispatchedCommandMapsThePageKeys) {
  CommandContext ctx{*state_, nullptr, nullptr};
  // The answer may arrive on another thread, so reply is written and read under this mutex.
  std::mutex mutex;
  std::condition_variable done;
  std::optional<CommandResult> reply;
  // The keys are spelled the way the page sends them, in camel case, while the answer uses the log
  // entry's names with underscores.
  Json args = {{"printerName", "Simulated_Desk"},
               {"content", "<p>7</p>"},
               {"contentType", "html"},
               {"title", "Order 7"},
               {"jobId", "J7"}};
  ::testing::internal::CaptureStdout();
  // The return value is checked apart from the job's outcome, which arrives through the callback.
  ASSERT_TRUE(dispatch(ctx, "print_raw_job", args, [&](CommandResult result) {
    std::lock_guard lock(mutex);
    reply = std::move(result);
    done.notify_one();
  }));
  {
    std::unique_lock lock(mutex);
    // The predicate covers an answer that came before the wait began, when the notification is
    // already past, as well as a wake-up without an answer. The limit turns a lost answer into a
    // failed test instead of a hang.
    done.wait_for(lock, std::chrono::seconds(30), [&] { return reply.has_value(); });
  }
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply.has_value());
  // The reply is an optional holding a result, hence the double dereference below; both layers are
  // checked before it.
  ASSERT_TRUE(*reply) << reply->error();
  EXPECT_EQ((**reply)["order_number"], "Order 7");
  EXPECT_EQ((**reply)["printer_name"], "Simulated_Desk");
  EXPECT_EQ((**reply)["message"], success("Order 7", "Simulated_Desk"));
  // The saved document shows that the content and content type keys arrived too, which the answer
  // alone does not.
  EXPECT_EQ(read_file(debug_.path() / "debug_prints" / "Simulated_Desk_print.html"), "<p>7</p>");
}

}  // namespace
}  // namespace hollin
