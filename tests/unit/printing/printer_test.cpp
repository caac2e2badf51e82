// Printer discovery and document submission against a private cupsd.
// hollin-test: cups with-cupsd
#include "core/printing/printer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>

#include "support/printing_fixture.h"

namespace hollin {
namespace {

using testing::add_queue;
using testing::cups_dir;
using testing::outcome;
using testing::read_file;
using testing::remove_queue;
using testing::run_ok;
using testing::ScopedEnv;
using testing::spooled_document;
using testing::write_file;

// Runs the printing functions against queues made with the CUPS command-line tools and compares
// the returned records, jobs and error texts with exact expected values. The scheduler tests add
// queues first, since lookups see what exists at the time of the call, then read the submitted
// jobs back through the fixture's new_jobs and the spool. Printer names starting with Simulated_
// or Engine_ take another path: the document is saved as a file under the debug directory and no
// job is queued. Status words, computer name, image type and the default debug path are checked
// without queues. This helper builds an expected record whose last two optional fields are empty.
PrinterInfo info(std::string name, std::string id, std::string status, bool is_default = false) {
  return PrinterInfo{std::move(name),   is_default,   std::move(id),
                     std::move(status), std::nullopt, std::nullopt};
}

using Discovery = testing::PrintingTest;

TEST_F(Discovery, NoQueuesGiveAnEmptyList) {
  EXPECT_EQ(enumerate_printers(), std::vector<PrinterInfo>{});
}

TEST_F(Discovery, ListsEveryQueueWithTrimmedDescriptionStatusAndDefault) {
  add_queue("Office_Laser", "  Office Laser  ");
  // Trimming covers Unicode white space as well as ASCII: the leading NBSP and tab and the
  // trailing EM SPACE and newline go, while the two spaces inside the name stay.
  add_queue("Label", "\xC2\xA0\tLabel  Printer\xE2\x80\x83\n");  // NBSP ... EM SPACE
  add_queue("Paused_Q", "Paused queue");
  add_queue("Warn_Q", "Warned");
  add_queue("Gone_Q", "Gone");
  run_ok({"cupsdisable", "Paused_Q"});
  // A warning about low media does not change the status word, so this queue is still expected to
  // be Idle.
  run_ok({"lpadmin", "-p", "Warn_Q", "-o", "printer-state-reasons=media-low-warning"});
  // The offline reason comes second in the comma-separated list and still decides the status, so
  // the whole list has to be searched.
  run_ok(
      {"lpadmin", "-p", "Gone_Q", "-o", "printer-state-reasons=media-low-warning,offline-report"});
  run_ok({"lpadmin", "-d", "Office_Laser"});

  // cupsGetDests sorts by queue name.
  EXPECT_EQ(enumerate_printers(), (std::vector<PrinterInfo>{
                                      info("Gone", "Gone_Q", "Offline"),
                                      info("Label  Printer", "Label", "Idle"),
                                      info("Office Laser", "Office_Laser", "Idle", true),
                                      info("Paused queue", "Paused_Q", "Paused"),
                                      info("Warned", "Warn_Q", "Idle"),
                                  }));
}

// The queue is both stopped and offline. Its state alone would give Paused, so this pins that the
// reasons are consulted before the state.
TEST_F(Discovery, OfflineReportWinsOverPausedState) {
  add_queue("Both", "Both");
  run_ok({"cupsdisable", "Both"});
  run_ok({"lpadmin", "-p", "Both", "-o", "printer-state-reasons=offline-report"});
  EXPECT_EQ(enumerate_printers(), std::vector<PrinterInfo>{info("Both", "Both", "Offline")});
}

// What troubles each queue, in plain words: from the reasons, or from the
// message of a queue stopped by hand, which the destination list lacks.
TEST_F(Discovery, QueryPrintersSaysWhatTroublesEachQueue) {
  add_queue("Fine", "Fine");
  add_queue("Hand", "Stopped by hand");
  add_queue("Jam", "Jammed");
  add_queue("Tray", "Empty tray");
  run_ok({"cupsdisable", "Hand"});
  run_ok({"cupsdisable", "Jam"});
  // Setting the reasons after stopping the queue replaces the paused reason: the expected row
  // lists media-jam-error alone, while Hand, stopped the same way, keeps paused.
  run_ok({"lpadmin", "-p", "Jam", "-o", "printer-state-reasons=media-jam-error"});
  // The text given with -r becomes the queue's message. The reason is still just paused, so the
  // note about paper can come only from that message.
  run_ok({"cupsdisable", "-r", "out of paper", "Tray"});
  // Common ending of the advice for Jam and Tray. Hand does not get it, because a queue stopped
  // with no stated trouble has to be resumed by the user.
  const std::string resumes =
      "; the queue resumes when CUPS sees it, or resume it in the system's printer settings";
  // Holds just the fields under test, so that one defaulted comparison covers a whole queue and
  // the other details cannot affect the result.
  struct Row {
    std::string id, status;
    std::vector<std::string> reasons;
    std::string message;
    std::optional<PrinterNote> note;
    bool operator==(const Row&) const = default;
  };
  auto found = query_printers();
  // Stops the test here on failure, because the loop below dereferences the result.
  ASSERT_TRUE(found) << found.error();
  std::vector<Row> rows;
  for (const PrinterDetails& p : *found)
    rows.push_back({p.info.id, p.info.status, p.reasons, p.message, p.note});
  const std::vector<Row> expected{
      {"Fine", "Idle", {}, "", std::nullopt},
      {"Hand",
       "Paused",
       {"paused"},
       "Paused",
       PrinterNote{"stopped in the system's printer settings",
                   "Resume it there when the printer is ready"}},
      {"Jam",
       "Paused",
       {"media-jam-error"},
       "",
       PrinterNote{"paper jam", "Clear the jammed paper" + resumes}},
      {"Tray",
       "Paused",
       {"paused"},
       "out of paper",
       PrinterNote{"out of paper", "Add paper" + resumes}},
  };
  // A wrong count is reported without ending the test. The loop then runs to the shorter length,
  // so the rows that exist are still compared and neither vector is read past its end.
  EXPECT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < std::min(rows.size(), expected.size()); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(r, expected[i]) << r.id << " " << r.status << " '" << r.message << "' "
                              << (r.note ? r.note->reason + " | " + r.note->advice : "no note");
  }
}

TEST_F(Discovery, FindPrinterByDescriptionOrQueueNameExactly) {
  add_queue("Alpha", "Front Desk");
  add_queue("Beta", "Alpha");  // a later description equal to an earlier queue name
  add_queue("Gamma", "  Kitchen  ");
  struct Case {
    std::string wanted;
    std::optional<std::string> id;
  };
  // The wanted text is compared as given with the queue name and the trimmed description.
  // "Kitchen" finds Gamma, but the padded form does not, although it is what was passed to
  // add_queue. Case matters, and an empty name matches nothing. "Alpha" fits two queues, as the
  // name of one and the description of the other, and must give the queue named Alpha.
  const Case cases[] = {
      {"Front Desk", "Alpha"},
      {"Alpha", "Alpha"},
      {"Beta", "Beta"},
      {"Kitchen", "Gamma"},
      {"  Kitchen  ", std::nullopt},
      {"front desk", std::nullopt},
      {"ALPHA", std::nullopt},
      {"", std::nullopt},
      {"Delta", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<PrinterInfo> found = find_printer(c.wanted);
    // Reduces the result to its id, so that a miss and a hit can be checked by the same
    // comparison.
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << "wanted: " << c.wanted;
  }
  EXPECT_EQ(find_printer("Kitchen"), info("Kitchen", "Gamma", "Idle"));
}

TEST(PrinterStatus, ReasonsAndStateMapToOneWord) {
  struct Case {
    std::string_view reasons, state, word;
  };
  // The state must be a plain decimal number with at most one leading plus sign; leading zeros are
  // accepted, spaces and minus signs are not. 18446744073709551619 is 2^64 + 3, so arithmetic that
  // wrapped at 64 bits would read it as 3 and report Idle. For the reasons, offline-report may be
  // part of a longer word, but "offline" alone or a comma in the middle does not count.
  const Case cases[] = {
      {"none", "3", "Idle"},
      {"", "4", "Printing"},
      {"", "5", "Paused"},
      {"", "+3", "Idle"},
      {"", "7", "Unknown"},
      {"", "-3", "Unknown"},
      {"", "-0", "Unknown"},
      {"", "+", "Unknown"},
      {"", "-", "Unknown"},
      {"", "abc", "Unknown"},
      {"", "3 ", "Unknown"},
      {"", " 3", "Unknown"},
      {"", "", "Unknown"},
      {"", "0003", "Idle"},
      {"", "++3", "Unknown"},
      {"", "18446744073709551615", "Unknown"},
      {"", "18446744073709551619", "Unknown"},  // overflow reads as 0
      {"media-low-warning,offline-report", "3", "Offline"},
      {"offline-report", "5", "Offline"},
      {"printer-offline-report-x", "3", "Offline"},
      {",,offline-report,,", "4", "Offline"},
      {"offline", "3", "Idle"},
      {"offline-,report", "3", "Idle"},
      {",,,", "3", "Idle"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printer_status(c.reasons, c.state), c.word)
        << "reasons '" << c.reasons << "' state '" << c.state << "'";
  }
}

TEST(ComputerName, EnvironmentThenHostName) {
  std::array<char, 256> host{};
  ASSERT_EQ(gethostname(host.data(), host.size()), 0);
  struct Case {
    std::optional<std::string> computername;
    std::string expected;
  };
  // A variable that is set wins even when it is empty, and its spaces are kept. The host name is
  // used when the variable is unset or its bytes are not valid UTF-8.
  const Case cases[] = {
      {"", ""},
      {"  Shop PC.local ", "  Shop PC.local "},
      {"Kasse-1", "Kasse-1"},
      {std::string("\xFF\xFE"), host.data()},  // not UTF-8: falls through
      {std::nullopt, host.data()},
  };
  for (const Case& c : cases) {
    ScopedEnv env("COMPUTERNAME", c.computername);
    EXPECT_EQ(get_computer_name(), c.expected);
  }
}

TEST(ImageType, FirstMatchingSignatureWins) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view data, ext;
  };
  // The sv suffix keeps embedded NUL bytes: "II*\0"sv has four bytes and is a TIFF, whereas an
  // ordinary literal would be cut at the NUL to "II*", which is expected to give png. That is the
  // fallback for data that is empty, too short or of another kind, including a PDF.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n"sv, "png"},
      {"\xFF\xD8\xFF"sv, "jpg"},
      {"\xFF\xD8\xFF\xE0rest"sv, "jpg"},
      {"GIF89a"sv, "gif"},
      {"GIF"sv, "png"},
      {"BM"sv, "bmp"},
      {"II*\0"sv, "tiff"},
      {"MM\0*"sv, "tiff"},
      {"II*"sv, "png"},
      {""sv, "png"},
      {"%PDF-1.7"sv, "png"},
      {"\xFF\xD8"sv, "png"},
      {"B"sv, "png"},
      {"\x89PN"sv, "png"},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_image_ext(c.data), c.ext);
}

using Submission = testing::PrintingTest;

TEST_F(Submission, PdfAndImageGoToTheResolvedQueueWithThePathAsTitle) {
  add_queue("Front_Laser", "Front Laser");
  std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  // The length is explicit because the data contains NUL bytes: 8 signature bytes, 4 length bytes
  // and the 4 letters of IHDR make 16. Without it the string would end after the first 8.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  auto pdf_path = files_.path() / "order 17.pdf";
  auto png_path = files_.path() / "label.png";
  write_file(pdf_path, pdf);
  write_file(png_path, png);

  // The first call names the printer by its description and the second by its queue name; both
  // jobs must arrive at the same queue.
  EXPECT_EQ(outcome(print_pdf("Front Laser", pdf_path)), "ok");
  EXPECT_EQ(outcome(print_image("Front_Laser", png_path)), "ok");

  auto jobs = new_jobs(2);
  // Guards the indexing below, which expects the jobs in the order they were submitted.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].printer, "Front_Laser");
  EXPECT_EQ(jobs[0].title, pdf_path.string());
  EXPECT_EQ(jobs[0].format, "application/pdf");
  EXPECT_EQ(spooled_document(jobs[0].id), pdf);
  EXPECT_EQ(jobs[1].printer, "Front_Laser");
  EXPECT_EQ(jobs[1].title, png_path.string());
  EXPECT_EQ(jobs[1].format, "image/png");
  EXPECT_EQ(spooled_document(jobs[1].id), png);
}

TEST_F(Submission, RawDataIsSubmittedUnfilteredWithItsTitleAndLeavesNoFile) {
  add_queue("Receipt", "Receipt Printer", /*raw=*/true);
  // Thirteen bytes including a NUL and 0xFF, which cannot occur in UTF-8, so treating the data as
  // text anywhere on the way to the spool would show up as a difference.
  std::string data("\x1b@Hello\n\0\xff\x1dV\x01", 13);
  auto staged = files_.path() / "job.bin";
  write_file(staged, data);
  EXPECT_EQ(outcome(print_raw_file("Receipt Printer", staged)), "ok");
  auto jobs = new_jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].printer, "Receipt");
  // Raw jobs carry this fixed title, unlike PDF and image jobs, whose title is the file's path.
  EXPECT_EQ(jobs[0].title, "Corvanta raw job");
  EXPECT_EQ(jobs[0].format, "application/vnd.cups-raw");
  EXPECT_EQ(spooled_document(jobs[0].id), data);
  EXPECT_EQ(read_file(staged), data);  // the staged file is the caller's to remove
  // TearDown checks that nothing was left in the temporary directory.
}

TEST_F(Submission, FailuresNameTheirCause) {
  add_queue("Closed", "Closed");
  // A rejecting queue is still listed, so the lookup succeeds and the failure comes from the
  // submission itself.
  run_ok({"cupsreject", "Closed"});
  auto pdf_path = files_.path() / "a.pdf";
  write_file(pdf_path, "%PDF-1.4\n");
  // The byte 0xFF is never valid in UTF-8. The directory and the file in it really exist, so the
  // encoding of the path is the only thing left to complain about.
  std::string invalid_utf8_dir = (files_.path() / "\xFF").string();
  std::filesystem::create_directory(invalid_utf8_dir);
  write_file(invalid_utf8_dir + "/b.pdf", "%PDF-1.4\n");
  add_queue("Open", "Open");

  struct Case {
    std::string name;
    std::string result;
    std::string expected;
  };
  const std::string refusal(HTML_REFUSAL);
  // The calls run in order while this array is being built, before the first comparison. HTML is
  // refused before the printer is looked up, which is why an unknown name gives the refusal and
  // not "not found". The simulated prefix is case-sensitive, so simulated_desk is searched for as
  // a real queue.
  Case cases[] = {
      {"pdf to unknown", outcome(print_pdf("Nowhere", pdf_path)), "Printer 'Nowhere' not found"},
      {"image to unknown", outcome(print_image("Nowhere", pdf_path)),
       "Printer 'Nowhere' not found"},
      {"raw to unknown", outcome(print_raw_file("Nowhere", pdf_path)),
       "Printer 'Nowhere' not found"},
      {"lower-case prefix is real", outcome(print_pdf("simulated_desk", pdf_path)),
       "Printer 'simulated_desk' not found"},
      {"html to real", outcome(print_html("Open", "<p>x</p>")), refusal},
      {"html to unknown", outcome(print_html("Nowhere", "<p>x</p>")), refusal},
      {"pdf path not UTF-8", outcome(print_pdf("Open", invalid_utf8_dir + "/b.pdf")),
       "Invalid PDF path"},
      {"image path not UTF-8", outcome(print_image("Open", invalid_utf8_dir + "/b.pdf")),
       "Invalid image path"},
      {"pdf to rejecting queue", outcome(print_pdf("Closed", pdf_path)),
       "PDF print failed: print error: cupsPrintFile (Destination \"Closed\" is "
       "not accepting jobs.)"},
      {"image to rejecting queue", outcome(print_image("Closed", pdf_path)),
       "Image print failed: print error: cupsPrintFile (Destination \"Closed\" "
       "is not accepting jobs.)"},
      {"raw to rejecting queue", outcome(print_raw_file("Closed", pdf_path)),
       "Raw print failed: print error: cupsPrintFile (Destination \"Closed\" is "
       "not accepting jobs.)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
  // None of the failed calls may have left a job behind.
  EXPECT_EQ(new_jobs(0).size(), 0u);
}

TEST_F(Submission, QueueThatVanishesAfterLookupFailsAsPrintError) {
  add_queue("Short_Lived", "Short Lived");
  auto pdf_path = files_.path() / "a.pdf";
  write_file(pdf_path, "%PDF-1.4\n");
  std::optional<PrinterInfo> printer = find_printer("Short Lived");
  ASSERT_TRUE(printer);
  remove_queue("Short_Lived");
  // Submits with the id found earlier. Going through print_pdf would look the name up again and
  // end in "not found" before reaching the print call.
  auto job = submit_print_file(printer->id, pdf_path, std::nullopt, {});
  ASSERT_FALSE(job);
  // CUPS's own explanation varies with what the lookup found; kind and call are ours.
  EXPECT_EQ(job.error().kind, SubmitError::Kind::print);
  EXPECT_EQ(job.error().message, "cupsPrintFile");
  // The description is built from the kind, the failed call and then CUPS's text in brackets; the
  // comparison stops at the bracket.
  EXPECT_TRUE(describe(job.error()).starts_with("print error: cupsPrintFile ("));
}

TEST_F(Submission, UnreachableSchedulerMeansNoPrinters) {
  // Added while the scheduler is still reachable, so the empty list below is due to the lost
  // connection and not to a missing queue.
  add_queue("Office", "Office");
  {
    // Nothing in this test creates a socket at this path, so connecting to it fails.
    ScopedEnv dead("CUPS_SERVER", (files_.path() / "no-cupsd.sock").string());
    cupsSetServer(nullptr);  // forget the cached connection and server name
    EXPECT_EQ(enumerate_printers(), std::vector<PrinterInfo>{});
    EXPECT_EQ(find_printer("Office"), std::nullopt);
    auto pdf_path = files_.path() / "a.pdf";
    write_file(pdf_path, "%PDF-1.4\n");
    EXPECT_EQ(outcome(print_pdf("Office", pdf_path)), "Printer 'Office' not found");
  }
  // Needed a second time once the block has ended: CUPS would otherwise keep using the dead server
  // name instead of reading the restored environment.
  cupsSetServer(nullptr);
  EXPECT_EQ(enumerate_printers().size(), 1u);
}

TEST_F(Submission, SimulatedPrintersSaveIntoTheDebugDirectory) {
  auto pdf_path = files_.path() / "doc.pdf";
  auto jpg_path = files_.path() / "photo.jpg";
  auto bare_path = files_.path() / "noext";
  write_file(pdf_path, "%PDF-1.4 simulated\n");
  write_file(jpg_path, "\xFF\xD8\xFFjpeg");
  write_file(bare_path, "GIF89a");
  auto raw_path = files_.path() / "raw.bin";
  write_file(raw_path, std::string("\0raw", 4));
  std::filesystem::path dir = debug_.path() / "debug_prints";  // created on demand

  // The print call is stored as a function so that it runs inside the loop, between the start and
  // end of the output capture.
  struct Case {
    std::function<PrintResult()> print;
    std::string file;
    std::string bytes;
  };
  // The file name is the printer name, then "_print." and an extension. Slashes become
  // underscores, so "Engine_a/../b" gives "Engine_a_.._b" and stays inside the directory; spaces
  // are kept. An image takes its extension from its path, with png when there is none: the file
  // without an extension is saved as png although its bytes begin with GIF89a.
  const Case cases[] = {
      {[&] { return print_pdf("Simulated_Desk", pdf_path); }, "Simulated_Desk_print.pdf",
       "%PDF-1.4 simulated\n"},
      {[&] { return print_image("Engine_Kitchen", jpg_path); }, "Engine_Kitchen_print.jpg",
       "\xFF\xD8\xFFjpeg"},
      {[&] { return print_image("Engine_Kitchen", bare_path); }, "Engine_Kitchen_print.png",
       "GIF89a"},
      {[&] { return print_raw_file("Engine_a/../b", raw_path); }, "Engine_a_.._b_print.bin",
       std::string("\0raw", 4)},
      {[&] { return print_html("Simulated_ Web", "<h1>Ünïcode</h1>"); },
       "Simulated_ Web_print.html", "<h1>Ünïcode</h1>"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    std::string result = outcome(c.print());
    // The capture ends before the checks, so that their failure messages are not swallowed with
    // the captured output.
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "ok") << c.file;
    EXPECT_EQ(read_file(dir / c.file), c.bytes) << c.file;
    EXPECT_EQ(out, "📄 [Simulated Print] Saved print job to: \"" + (dir / c.file).string() + "\"\n");
  }
  // A second save of the same kind replaces the first.
  write_file(pdf_path, "%PDF second");
  EXPECT_EQ(outcome(print_pdf("Simulated_Desk", pdf_path)), "ok");
  EXPECT_EQ(read_file(dir / "Simulated_Desk_print.pdf"), "%PDF second");
  // Simulated printing must not reach the scheduler at all.
  EXPECT_EQ(new_jobs(0).size(), 0u);
}

TEST_F(Submission, SimulatedCopiesAreOwnerOnlyAndReplaceAPlantedSymlink) {
  std::filesystem::path dir = debug_.path() / "debug_prints";
  std::filesystem::create_directories(dir);
  auto pdf_path = files_.path() / "doc.pdf";
  auto png_path = files_.path() / "photo.png";
  write_file(pdf_path, "%PDF-1.4 private\n");
  write_file(png_path, "\x89PNG private");
  auto raw_path = files_.path() / "raw.bin";
  write_file(raw_path, "raw");
  // Someone else's file, and a link to it where a debug copy will go; an old
  // world-readable copy where another will go.
  auto victim = files_.path() / "victim";
  write_file(victim, "keep me");
  // Opening this path for writing would follow the link and overwrite the victim file, so the copy
  // has to take the link's place.
  std::filesystem::create_symlink(victim, dir / "Simulated_Desk_print.pdf");
  write_file(dir / "Simulated_Desk_print.bin", "old");
  // Writing into an existing file keeps its old permissions. Expecting 0600 below therefore shows
  // that the earlier mode, 0644, does not survive.
  std::filesystem::permissions(
      dir / "Simulated_Desk_print.bin",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
          std::filesystem::perms::group_read | std::filesystem::perms::others_read);

  struct Case {
    std::function<PrintResult()> print;
    std::string file;
    std::string bytes;
  };
  const Case cases[] = {
      {[&] { return print_pdf("Simulated_Desk", pdf_path); }, "Simulated_Desk_print.pdf",
       "%PDF-1.4 private\n"},
      {[&] { return print_image("Simulated_Desk", png_path); }, "Simulated_Desk_print.png",
       "\x89PNG private"},
      {[&] { return print_raw_file("Simulated_Desk", raw_path); }, "Simulated_Desk_print.bin",
       "raw"},
      {[&] { return print_html("Simulated_Desk", "<p>"); }, "Simulated_Desk_print.html", "<p>"},
  };
  mode_t old_mask = ::umask(0);  // the file's mode must not rely on the umask
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    std::string result = outcome(c.print());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, "ok") << c.file;
    struct stat st {};
    // lstat looks at the directory entry itself, whereas stat would follow a surviving link and
    // report a regular file.
    ASSERT_EQ(::lstat((dir / c.file).c_str(), &st), 0) << c.file;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.file;
    // The mask drops the file type and keeps the permission bits along with set-user-ID,
    // set-group-ID and sticky, none of which may be set.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.file;
    EXPECT_EQ(read_file(dir / c.file), c.bytes) << c.file;
  }
  ::umask(old_mask);
  EXPECT_EQ(read_file(victim), "keep me");
  // Nothing but the four copies: no temporary file is left behind.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    entries.push_back(entry.path().filename().string());
  }
  // The directory iterator gives entries in no specified order, so they are sorted before being
  // compared with the alphabetical list.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries,
            (std::vector<std::string>{"Simulated_Desk_print.bin", "Simulated_Desk_print.html",
                                      "Simulated_Desk_print.pdf", "Simulated_Desk_print.png"}));
}

TEST_F(Submission, SimulatedSaveFailureCarriesTheSystemText) {
  // A regular file stands where a parent directory is needed, so creating anything below it fails
  // with the system error whose text is "Not a directory".
  write_file(files_.path() / "plain", "not a directory");
  ScopedEnv debug("HOLLIN_DEBUG_PRINT_DIR", (files_.path() / "plain" / "debug").string());
  auto pdf_path = files_.path() / "doc.pdf";
  write_file(pdf_path, "%PDF");
  const std::string expected = "Failed to save debug print file: Not a directory";
  EXPECT_EQ(outcome(print_pdf("Simulated_X", pdf_path)), expected);
  EXPECT_EQ(outcome(print_raw_file("Simulated_X", pdf_path)), expected);
  EXPECT_EQ(outcome(print_html("Simulated_X", "x")), expected);
}

TEST_F(Submission, SimulatedSaveLineStaysOneLine) {
  ::testing::internal::CaptureStdout();
  std::string result = outcome(print_html("Simulated_\"a\"\n\x1b", "x"));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, "ok");
  auto dir = (debug_.path() / "debug_prints").string();
  EXPECT_EQ(out, "📄 [Simulated Print] Saved print job to: \"" + dir +
                     "/Simulated_\\\"a\\\"\\n\\u{1b}_print.html\"\n");
}

TEST(DebugDirectory, DefaultsToTheFixedPath) {
  // The variable must be absent here, because a value from the surrounding environment would
  // replace the default being checked.
  ScopedEnv unset("HOLLIN_DEBUG_PRINT_DIR", std::nullopt);
  EXPECT_EQ(debug_print_dir(), "/Applications/web/app/hollin-app/debug_prints");
}

}  // namespace
}  // namespace hollin
