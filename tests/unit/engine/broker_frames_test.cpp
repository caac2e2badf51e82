// Reading the broker's frames: a job's plain content (Base64, a URL) is a
// view into the frame and shares its owner; anything else is read by the JSON
// reader as it stands, with the same fields and errors.
#include "core/engine/broker_frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/printing/base64.h"

namespace hollin {
namespace {

// The frame's bytes, owned the way the link owns a received message.
struct OwnedFrame {
  std::shared_ptr<const std::string> bytes;
  explicit OwnedFrame(std::string text) : bytes(std::make_shared<const std::string>(text)) {}
  bool holds(std::string_view part) const {
    return part.data() >= bytes->data() &&
           part.data() + part.size() <= bytes->data() + bytes->size();
  }
};

TEST(BrokerFrames, JobFieldsAndWhereTheContentLives) {
  struct Case {
    std::string frame;
    std::string content;
    bool in_frame;  // a view into the received bytes, not a copy
    std::string job_id_json, title, problem;
  };
  const std::string big = base64::encode(std::string(300000, '\x7f'));
  const Case cases[] = {
      {R"({"type":"print_job","job_id":7,"title":"T","content_type":"pdf_base64","content":")" +
           big + R"("})",
       big, true, "7", "T", ""},
      {R"( { "type" : "print_job" , "content" : "http://127.0.0.1/a.pdf?x=1&y=[2]" , )"
       R"("job_id" : "j" , "title" : "T" , "content_type" : "pdf_uri" } )",
       "http://127.0.0.1/a.pdf?x=1&y=[2]", true, R"("j")", "T", ""},
      // the reader's own text where it would change or refuse something
      {R"({"type":"print_job","job_id":1,"title":"T","content_type":"html","content":"a\/b\"c"})",
       "a/b\"c", false, "1", "T", ""},
      {R"({"type":"print_job","job_id":1,"title":"T","content_type":"html","content":"é"})", "é",
       false, "1", "T", ""},
      {R"({"type":"print_job","job_id":1,"title":"T","content_type":"x","content":"a","content":"b"})",
       "b", false, "1", "T", ""},
      {R"({"type":"print_job","job_id":1,"title":"T","content_type":"x","\u0063ontent":"c"})", "c",
       false, "1", "T", ""},
      // a nested "content" is not the job's
      {R"({"type":"print_job","x":{"content":"no","y":["content",{"a":"}"}]},"job_id":1,)"
       R"("title":"T","content_type":"x","content":"yes"})",
       "yes", true, "1", "T", ""},
      {R"({"type":"print_job","job_id":12345678901234567890123,"title":"T","content_type":"x",)"
       R"("content":"QQ=="})",
       "QQ==", true, "12345678901234567890123", "T", ""},
      {R"({"type":"print_job","job_id":1,"title":"T","content_type":"x","content":5})", "5", false,
       "1", "T", "invalid type for `content`, expected a string"},
      {R"({"type":"print_job","job_id":1,"title":"T","content_type":"x"})", "", false, "1", "T",
       "missing field `content`"},
  };
  for (const Case& c : cases) {
    OwnedFrame frame(c.frame);
    auto message = broker::parse_frame(*frame.bytes, frame.bytes);
    ASSERT_TRUE(message) << c.frame << ": " << message.error();
    ASSERT_EQ(message->kind, broker::Message::Kind::print_job) << c.frame;
    const broker::PrintJob& job = message->job;
    EXPECT_EQ(job.content, c.content) << c.frame;
    EXPECT_EQ(frame.holds(job.content), c.in_frame && !c.content.empty()) << c.frame;
    EXPECT_EQ(job.content_owner == frame.bytes, c.in_frame) << c.frame;
    EXPECT_EQ(job.job_id_json, c.job_id_json) << c.frame;
    EXPECT_EQ(job.title, c.title) << c.frame;
    EXPECT_EQ(job.problem, c.problem) << c.frame;

    // Without an owner the content is a copy that outlives the text.
    std::string scratch = c.frame;
    auto copied = broker::parse_frame(scratch);
    scratch.assign(scratch.size(), '#');
    ASSERT_TRUE(copied) << c.frame;
    EXPECT_EQ(copied->job.content, c.content) << c.frame;
    EXPECT_NE(copied->job.content_owner, nullptr) << c.frame;
  }
}

// A frame that is not JSON gets the reader's error for the frame as it came,
// positions included, whether or not its content could have been used as is.
TEST(BrokerFrames, BrokenFramesGiveTheReadersError) {
  struct Case {
    std::string frame, error;
  };
  const Case cases[] = {
      {R"({"type":"print_job","content":"QUJD","title":})",
       "parse error at line 1, column 46: syntax error while parsing value - unexpected '}'; "
       "expected '[', '{', or a literal"},
      {R"({"type":"print_job","content":"QUJD"} x)",
       "parse error at line 1, column 39: syntax error while parsing value - invalid literal; last "
       "read: '\"QUJD\"} x'; expected end of input"},
      {R"({"type":"print_job","content":"QUJD",})",
       "parse error at line 1, column 38: syntax error while parsing object key - unexpected '}'; "
       "expected string literal"},
      {R"({"type":"print_job","content":"QU)",
       "parse error at line 1, column 34: syntax error while parsing value - invalid string: "
       "missing closing quote; last read: '\"QU'"},
      {R"(["content"])", "not a JSON object"},
  };
  for (const Case& c : cases) {
    auto message = broker::parse_frame(c.frame, std::make_shared<int>(0));
    EXPECT_EQ(message ? "parsed" : message.error(), c.error) << c.frame;
  }
}

}  // namespace
}  // namespace hollin
