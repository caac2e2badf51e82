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

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string job_frame(std::string_view id_field, std::string_view title = R"("T")") {
  return R"({"type":"print_job",)" + std::string(id_field) + R"("title":)" + std::string(title) +
         R"(,"content_type":"pdf_base64","content":"QQ=="})";
}

// Hostile frames: nesting beyond the bound is refused while it is read
// (however deep), and a job_id that names no job is the job's first problem,
// echoed as it came.
TEST(BrokerFrames, HostileFramesAreReadWithinBounds) {
  struct Case {
    std::string what, frame;
    std::string outcome;  // the reader's error, or the job's problem ("" = well formed)
    std::string job_id_json, key;
  };
  const std::string too_deep = "nested deeper than 64 levels";
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += R"({"a":)";
  const Case cases[] = {
      // the frame object is level 1: a title nested 63 deep reaches 64
      {"deepest allowed title", job_frame(R"("job_id":1,)", nested(63)),
       "invalid type for `title`, expected a string", "1", "1"},
      {"one level too deep", job_frame(R"("job_id":1,)", nested(64)), too_deep, "", ""},
      {"60,000 deep title", job_frame(R"("job_id":1,)", nested(60000)), too_deep, "", ""},
      {"100,000 deep id", job_frame(R"("job_id":)" + nested(100000) + ","), too_deep, "", ""},
      {"100,000 deep objects", R"({"type":"print_job","x":)" + deep_objects, too_deep, "", ""},
      {"unclosed deep array", std::string(100000, '['), too_deep, "", ""},
      {"missing id", job_frame(""), "missing job_id", "null", ""},
      {"null id", job_frame(R"("job_id":null,)"), "missing job_id", "null", ""},
      {"true id", job_frame(R"("job_id":true,)"), "missing job_id", "true", ""},
      {"false id", job_frame(R"("job_id":false,)"), "missing job_id", "false", ""},
      {"object id", job_frame(R"("job_id":{ "b" : [1, {"a":"x"}] , "a":null},)"), "missing job_id",
       R"({"b":[1,{"a":"x"}],"a":null})", ""},
      {"empty object id", job_frame(R"("job_id":{},)"), "missing job_id", "{}", ""},
      {"array id", job_frame(R"("job_id":[7],)"), "missing job_id", "[7]", ""},
      {"empty text id", job_frame(R"("job_id":"",)"), "missing job_id", R"("")", ""},
      // the id problem comes before any other field's
      {"missing id and title", R"({"type":"print_job","content":"QQ=="})", "missing job_id", "null",
       ""},
      {"zero id", job_frame(R"("job_id":0,)"), "", "0", "0"},
      {"text id", job_frame(R"("job_id":"7",)"), "", R"("7")", R"("7")"},
      {"float id", job_frame(R"("job_id":7.0,)"), "", "7.0", "7"},
      {"exponent id", job_frame(R"("job_id":7e0,)"), "", "7e0", "7"},
      {"fraction id", job_frame(R"("job_id":70E-1,)"), "", "70E-1", "7"},
      {"negative id", job_frame(R"("job_id":-12.50,)"), "", "-12.50", "-12.5"},
  };
  for (const Case& c : cases) {
    OwnedFrame frame(c.frame);
    auto message = broker::parse_frame(*frame.bytes, frame.bytes);
    if (!message) {
      EXPECT_EQ(message.error(), c.outcome) << c.what;
      continue;
    }
    ASSERT_EQ(message->kind, broker::Message::Kind::print_job) << c.what;
    EXPECT_EQ(message->job.problem, c.outcome) << c.what;
    EXPECT_EQ(message->job.job_id_json, c.job_id_json) << c.what;
    EXPECT_EQ(message->job.key, c.key) << c.what;
  }
}

// A title is cut to 4 KiB on a character boundary as it is read, whatever it
// holds; content and ids are not cut.
TEST(BrokerFrames, TitlesAreCutAsTheyAreRead) {
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "\xC3\xA9";  // 6000 bytes
  std::string big_array = "[";
  for (int i = 0; i < 2000; ++i) big_array += (i ? ",\"abc\"" : "\"abc\"");
  big_array += "]";
  struct Case {
    std::string what, title_json, title;
  };
  const Case cases[] = {
      {"4096 bytes", '"' + std::string(4096, 'a') + '"', std::string(4096, 'a')},
      {"4097 bytes", '"' + std::string(4097, 'a') + '"', std::string(4093, 'a') + "…"},
      {"two-byte characters", '"' + accents + '"', accents.substr(0, 4092) + "…"},
      {"a large array", big_array, big_array.substr(0, 4093) + "…"},
  };
  for (const Case& c : cases) {
    auto message = broker::parse_frame(job_frame(R"("job_id":1,)", c.title_json));
    ASSERT_TRUE(message) << c.what;
    EXPECT_EQ(message->job.title, c.title) << c.what;
    EXPECT_LE(message->job.title.size(), broker::MAX_TITLE_BYTES) << c.what;
  }
}

TEST(BrokerFrames, EqualNumbersHaveOneCanonicalText) {
  const std::pair<std::string, std::string> cases[] = {
      {"7", "7"},
      {"7.0", "7"},
      {"7e0", "7"},
      {"0.7E+1", "7"},
      {"700e-2", "7"},
      {"-0", "0"},
      {"-0.0e5", "0"},
      {"0.05", "0.05"},
      {"-12.50", "-12.5"},
      {"1e3", "1000"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"12345678901234567890123.000", "12345678901234567890123"},
      {"1e400", "1e400"},
      {"1.5e-400", "1.5e-400"},
      {"1e99999999999999999999", "1e1000000000000000"},
  };
  for (const auto& [text, canonical] : cases) {
    EXPECT_EQ(broker::canonical_number(text), canonical) << text;
  }
}

}  // namespace
}  // namespace hollin
