/*
 * Checks the JSON lines that the envelope functions write, byte for byte, both when a test calls
 * the record writers directly and when it goes through a Context. StringWriter keeps what was
 * written apart from what was flushed, so a comparison with its text also proves that a line was
 * flushed. EmitContext bundles two such writers with the state, queue and directory list that a
 * Context needs: data lines arrive in its out, trace and error records in its err. FailingWriter
 * stands in for an output that is broken.
 */
#include "toolkit/envelope.h"

#include <string>

#include <gtest/gtest.h>

#include "toolkit/json.h"

namespace {

using toolkit::Map;
using toolkit::Value;

// Data counts as output only once flushed: write() adds to pending, and flush() moves pending to
// the end of text. A record written without a flush would therefore be absent from text and still
// show in pending.
class StringWriter : public toolkit::Writer {
 public:
  toolkit::Status write(std::string_view data) override {
    pending += data;
    ++writes;
    return toolkit::Status::Ok();
  }
  toolkit::Status flush() override {
    text += pending;
    pending.clear();
    ++flushes;
    return toolkit::Status::Ok();
  }
  std::string text, pending;
  int writes = 0, flushes = 0;
};

class FailingWriter : public toolkit::Writer {
 public:
  toolkit::Status write(std::string_view) override { return toolkit::Error("broken"); }
  toolkit::Status flush() override { return toolkit::Error("broken"); }
};

// The labels go in as b, then a, and must come out in that order, not sorted. The trace given
// std::nullopt has no channel key at all, rather than a null one.
TEST(Envelope, RecordWritersWriteOneFlushedLineEach) {
  StringWriter w;
  Map labels;
  labels.insert("b", Value(1));
  labels.insert("a", Value("x"));
  toolkit::write_data(Value(Map()), "i", "s", w);
  toolkit::write_meta(Value(nullptr), w);
  toolkit::write_input("", "", w);
  toolkit::write_trace("i", "s", labels, "data", w);
  toolkit::write_trace("i", "s", Map(), std::nullopt, w);
  toolkit::write_log("m", "warn", w);
  toolkit::write_error(Value(toolkit::Array{Value(1)}), "oops", "i", "s", w);
  EXPECT_EQ(w.text,
            "{\"t\":\"d\",\"id\":\"i\",\"src\":\"s\",\"v\":{}}\n"
            "{\"t\":\"m\",\"v\":null}\n"
            "{\"type\":\"input\",\"id\":\"\",\"src\":\"\"}\n"
            "{\"type\":\"trace\",\"id\":\"i\",\"src\":\"s\",\"labels\":{\"b\":1,\"a\":\"x\"},\"channel\":\"data\"}\n"
            "{\"type\":\"trace\",\"id\":\"i\",\"src\":\"s\",\"labels\":{}}\n"
            "{\"type\":\"log\",\"level\":\"warn\",\"msg\":\"m\"}\n"
            "{\"type\":\"error\",\"error\":\"oops\",\"input\":[1],\"id\":\"i\",\"src\":\"s\"}\n");
  // Seven records, seven writes: each line goes out in a single write, followed by one flush.
  EXPECT_EQ(w.writes, 7);
  EXPECT_EQ(w.flushes, 7);
  EXPECT_TRUE(w.pending.empty());
}

// The input record of id and src given as compact texts is the record of
// the strings they stand for, whatever the escapes and lengths (about those
// where the copy of a piece changes its moves), also when a short record
// follows a long one in the kept line.
TEST(Envelope, InputRecordOfCompactTextsIsTheRecordOfTheirStrings) {
  // Every text serves as id with every text as src, so 14 texts give 196 records on each side. The
  // 9000-byte text is followed by shorter ones, which would show remains of a longer line. The 300
  // quotes double in length when escaped.
  const std::string texts[] = {"",        "item-1", "a\"b\\c",          "\n\t\x01\x1f\x7f",
                               "é東😀",   "\u2028", std::string(9000, 'x'), std::string(300, '"'),
                               // Quoted, of 3, 4, 7, 8, 16 and 17 bytes.
                               "a", "ab", "abcde", "abcdef", "abcdefghijklmn", "abcdefghijklmno"};
  StringWriter by_value, by_text;
  for (const std::string& id : texts) {
    for (const std::string& src : texts) {
      toolkit::write_input(id, src, by_value);
      toolkit::write_input_json(toolkit::to_json(Value(id)), toolkit::to_json(Value(src)), by_text);
    }
  }
  // Equal write counts show that the text form does not split a record into more writes than the
  // string form does.
  EXPECT_EQ(by_text.text, by_value.text);
  EXPECT_EQ(by_text.writes, by_value.writes);
  EXPECT_TRUE(by_text.pending.empty());
}

// A Context over string writers, with the given directory list.
struct EmitContext {
  EmitContext(std::string id, std::string src, toolkit::Dirs dirs)
      : ctx(std::move(id), std::move(src), std::move(dirs), state, queue, out, err) {}
  StringWriter out, err;
  toolkit::StateStore state;
  toolkit::WorkQueue queue;
  // Must stay the last member: members are initialised in the order of their declaration, and the
  // constructor hands out, err, state and queue to ctx, so these have to exist first.
  toolkit::Context ctx;
};

TEST(Envelope, MessagesAreEscapedOnOneLine) {
  StringWriter w;
  toolkit::write_log("a\nb\tc\"d\\e\x1f/\x7f\xC3\xA9\xE4\xB8\xAD", "error", w);
  EXPECT_EQ(w.text, "{\"type\":\"log\",\"level\":\"error\",\"msg\":\"a\\nb\\tc\\\"d\\\\e\\u001f/\x7f\xC3\xA9\xE4\xB8\xAD\"}\n");
  EXPECT_EQ(toolkit::log_line("x", "info"), "{\"type\":\"log\",\"level\":\"info\",\"msg\":\"x\"}\n");
}

// The id equals the output directory and the src lies below it, yet both stay whole; only v turns
// into $output. The error record keeps its input uncontracted as well.
TEST(Envelope, EmitContractsOnlyTheValue) {
  EmitContext c("/data/out", "/data/out/s", {{"output", "/data/out"}});
  toolkit::emit(c.ctx, Value("/data/out"));
  toolkit::report_error(c.ctx, Value("/data/out/x"), "bad");
  EXPECT_EQ(c.out.text, "{\"t\":\"d\",\"id\":\"/data/out\",\"src\":\"/data/out/s\",\"v\":\"$output\"}\n");
  EXPECT_EQ(c.err.text,
            "{\"type\":\"trace\",\"id\":\"/data/out\",\"src\":\"/data/out/s\",\"labels\":{},\"channel\":\"data\"}\n"
            "{\"type\":\"error\",\"error\":\"bad\",\"input\":\"/data/out/x\",\"id\":\"/data/out\",\"src\":\"/data/out/s\"}\n");
}

TEST(Envelope, EmitJsonContractsItsTextOrSaysWhyNot) {
  EmitContext c("i", "s", {{"output", "/data/out"}});
  EXPECT_TRUE(toolkit::emit_json(c.ctx, R"({"p":"/data/out/a"})").ok());
  EXPECT_EQ(c.out.text, "{\"t\":\"d\",\"id\":\"i\",\"src\":\"s\",\"v\":{\"p\":\"$output/a\"}}\n");
  // A text that does not parse cannot be contracted: nothing goes out in
  // its place, and the caller learns why.
  c.out.text.clear();
  // Both texts are emptied so that the checks below see only what the failing call writes, which
  // must be nothing, not even a trace record.
  c.err.text.clear();
  toolkit::Status sent = toolkit::emit_json(c.ctx, R"({"p":)");
  ASSERT_FALSE(sent.ok());
  // The text {"p": is 5 characters long and ends where a value should start, hence column 5.
  EXPECT_EQ(sent.message(), "invalid JSON: EOF while parsing a value at line 1 column 5");
  EXPECT_EQ(c.out.text, "");
  EXPECT_EQ(c.err.text, "");
}

// With an empty directory list the value passes through unchanged; the doubled backslash in the
// line is only its JSON escape. The explicit src replaces the empty one of the context.
TEST(Envelope, EmitWithoutDirectoriesKeepsBackslashes) {
  EmitContext c("", "", {});
  toolkit::emit(c.ctx, Value("C:\\x"), std::string_view(""), std::string_view("src"));
  EXPECT_EQ(c.out.text, "{\"t\":\"d\",\"id\":\"\",\"src\":\"src\",\"v\":\"C:\\\\x\"}\n");
}

TEST(Envelope, EachEmitCarriesItsOwnIdAndSrcWhenTheyChangeFromEmitToEmit) {
  // The texts of the last id and src are kept: a change of either alone,
  // a return to an earlier pair, labels and every emit form must still
  // give each emit its own.
  EmitContext c("item", "s", {});
  // Neighbouring rows differ in one respect at a time where possible: row 2 repeats the pair of
  // row 1, row 3 changes only src, row 6 returns to the first pair, row 7 changes only src and row
  // 8 only id.
  const struct {
    const char* id;
    const char* src;
    bool label;
    int form;  // 0 emit, 1 emit_kept, 2 emit_json
  } cases[] = {
      {"item", "s", false, 0}, {"item", "s", false, 1}, {"item", "t", false, 2}, {"it\"em", "t", true, 0},
      {"it\"em", "t", false, 1}, {"item", "s", false, 2}, {"item", "s2", false, 0}, {"item2", "s2", true, 1},
  };
  std::string want_out, want_err;
  for (const auto& k : cases) {
    // A label belongs to the next emit alone: row 4 sets one, and row 5, with the same id and src,
    // must show empty labels again.
    if (k.label) c.ctx.set_label("l", Value(1));
    const std::string_view id(k.id), src(k.src);
    if (k.form == 0) toolkit::emit(c.ctx, Value(7), id, src);
    if (k.form == 1) toolkit::emit_kept(c.ctx, Value(7), id, src);
    if (k.form == 2) {
      ASSERT_TRUE(toolkit::emit_json(c.ctx, "7", id, src).ok());
    }
    std::string quoted_id;
    // One id holds a quote and needs escaping; no src in the table does, so src is put between
    // plain quotes below.
    toolkit::write_json_string(id, quoted_id);
    const std::string id_src = ",\"id\":" + quoted_id + ",\"src\":\"" + k.src + "\"";
    want_out += "{\"t\":\"d\"" + id_src + ",\"v\":7}\n";
    want_err += "{\"type\":\"trace\"" + id_src + ",\"labels\":" + (k.label ? "{\"l\":1}" : "{}") +
                ",\"channel\":\"data\"}\n";
  }
  EXPECT_EQ(c.out.text, want_out);
  EXPECT_EQ(c.err.text, want_err);
}

// Even though the data line cannot be written, emit returns normally and its trace record still
// reaches the other writer.
TEST(Envelope, WriteFailuresAreIgnored) {
  FailingWriter out;
  StringWriter err;
  toolkit::StateStore state;
  toolkit::WorkQueue queue;
  toolkit::Context ctx("i", "", {}, state, queue, out, err);
  toolkit::emit(ctx, Value(1));
  EXPECT_EQ(err.text, "{\"type\":\"trace\",\"id\":\"i\",\"src\":\"\",\"labels\":{},\"channel\":\"data\"}\n");
}

}  // namespace
