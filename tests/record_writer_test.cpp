// Record assembly: layouts and value lists turned into fixed-column lines, the no-newline marker
// and the empty record, free-form lines, and the output stream underneath them.
#include "rinex/record_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/out_stream.hpp"
#include "io/platform.hpp"
#include "io/run_stop.hpp"
#include "rinex/field_layout.hpp"
#include "support/files.hpp"

namespace quorvel {
namespace {

// ---------------------------------------------------------------------------------------------
// Layouts are parsed at compile time; check the items of a few of them.

constexpr bool item_is(const LayoutItem& item, ItemKind kind, int repeat, int width, int digits) {
  return item.kind == kind && item.repeat == repeat && item.width == width && item.digits == digits;
}

static_assert(layouts::kEpochHead.count == 5);
static_assert(item_is(layouts::kEpochHead.items[0], ItemKind::integer, 5, 3, 1));
static_assert(item_is(layouts::kEpochHead.items[1], ItemKind::real, 1, 11, 7));
static_assert(item_is(layouts::kEpochHead.items[2], ItemKind::integer, 1, 3, 1));
static_assert(item_is(layouts::kEpochHead.items[3], ItemKind::integer, 1, 3, 1));
static_assert(layouts::kEpochHead.items[4].kind == ItemKind::no_newline);

static_assert(layouts::kSatellite.count == 3);
static_assert(layouts::kSatellite.items[0].kind == ItemKind::literal);
static_assert(layouts::kSatellite.items[0].literal_text() == "G");
static_assert(item_is(layouts::kSatellite.items[1], ItemKind::integer, 1, 2, 1));
static_assert(layouts::kSatellite.items[2].kind == ItemKind::no_newline);

static_assert(layouts::kObsDefault.count == 5);
static_assert(item_is(layouts::kObsDefault.items[0], ItemKind::real, 1, 14, 3));
static_assert(item_is(layouts::kObsDefault.items[1], ItemKind::integer, 2, 1, 1));
static_assert(item_is(layouts::kObsDefault.items[2], ItemKind::real, 1, 14, 3));
static_assert(layouts::kObsDefault.items[3].kind == ItemKind::skip);
static_assert(layouts::kObsDefault.items[3].width == 1);
static_assert(item_is(layouts::kObsDefault.items[4], ItemKind::integer, 1, 1, 1));

static_assert(layouts::kProgramLine.count == 12);
static_assert(layouts::kProgramLine.items[0].kind == ItemKind::text);
static_assert(item_is(layouts::kProgramLine.items[3], ItemKind::integer, 1, 4, 1));
static_assert(item_is(layouts::kProgramLine.items[4], ItemKind::integer, 2, 2, 2));
static_assert(item_is(layouts::kProgramLine.items[5], ItemKind::integer, 1, 3, 2));

// A literal keeps commas and blanks; blanks around items are ignored.
constexpr FieldLayout kQuotedComma = parse_layout(" ( \"a, b\" ,2X,  I2 ) ");
static_assert(kQuotedComma.count == 3);
static_assert(kQuotedComma.items[0].literal_text() == "a, b");
static_assert(kQuotedComma.items[1].kind == ItemKind::skip && kQuotedComma.items[1].width == 2);
static_assert(item_is(kQuotedComma.items[2], ItemKind::integer, 1, 2, 1));

// ---------------------------------------------------------------------------------------------
// Records written to a fresh string-backed stream.

constexpr FieldLayout kGapThenValue = parse_layout("(I2, 3X, I2)");
constexpr FieldLayout kTrailingGap = parse_layout("(I2, 3X)");
constexpr FieldLayout kGapThenLiteral = parse_layout("(I2, 3X, \"|\")");
constexpr FieldLayout kGapThenMarker = parse_layout("(I2, 3X, $)");
constexpr FieldLayout kLeadingGap = parse_layout("(2X, I2)");
constexpr FieldLayout kValueBar = parse_layout("(I3, \"|\", $)");
constexpr FieldLayout kTwoInts = parse_layout("(I2, I2)");
constexpr FieldLayout kIntBar = parse_layout("(I2, \"|\")");

struct RecordCase {
  const char* name;
  std::function<void(OutStream&)> write;
  std::string expected;  // a line left open shows as text without its CR LF
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, WritesExactBytes) {
  const RecordCase& c = GetParam();
  std::string sink;
  OutStream stream(&sink, 2, "quorvel.obs");
  c.write(stream);
  stream.flush();
  EXPECT_EQ(sink, c.expected);
}

const std::string kCommentText =
    std::string("Doppler field really contains MessQI (float format)") + std::string(9, ' ');

INSTANTIATE_TEST_SUITE_P(
    Layouts, RecordTest,
    testing::Values(
        // Epoch head, two satellites and the empty record make one 38-column line.
        RecordCase{"EpochLine",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kEpochHead, {9, 5, 14, 12, 30, 5.5, 0, 2});
                     PUTREC(s, layouts::kSatellite, {5});
                     PUTREC(s, layouts::kSatellite, {12});
                     PUTREC(s, layouts::kEmptyRecord, {});
                   },
                   "  9  5 14 12 30  5.5000000  0  2G 5G12\r\n"},
        RecordCase{"EpochHeadLeavesLineOpen",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kEpochHead, {9, 5, 14, 12, 30, 59.99999996, 0, 1});
                   },
                   "  9  5 14 12 30 60.0000000  0  1"},
        RecordCase{"EmptyRecordOnFreshLine",
                   [](OutStream& s) { PUTREC(s, layouts::kEmptyRecord, {}); }, "\r\n"},
        RecordCase{"EmptyRecordOfObservationLayout",
                   [](OutStream& s) { PUTREC(s, layouts::kObsDefault, {}); }, "\r\n"},
        RecordCase{"EmptyRecordAfterLeadingSkip", [](OutStream& s) { PUTREC(s, kLeadingGap, {}); },
                   "\r\n"},
        // The literal ahead of the first value is written; the marker behind it is not reached.
        RecordCase{"SatelliteWithoutValue",
                   [](OutStream& s) { PUTREC(s, layouts::kSatellite, {}); }, "G\r\n"},
        RecordCase{"DefaultObservationLine",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kObsDefault, {110393624.512, 0, 7, 21007368.283, 7});
                   },
                   " 110393624.51207  21007368.283 7\r\n"},
        RecordCase{"FullObservationLine",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kObsFull,
                            {110393624.512, 1, 7, 21007368.283, 0, 7, -1234.567, 0, 7, 45.0, 0, 5});
                   },
                   " 110393624.51217  21007368.28307     -1234.56707        45.00005\r\n"},
        RecordCase{"ObservationOverflowIsAsterisks",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kObsDefault, {1e10, 0, 10, -1e9, -1});
                   },
                   std::string(14, '*') + "0*" + std::string(14, '*') + " *\r\n"},
        RecordCase{"HeaderLineKeepsTrailingBlanks",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kHeaderLine, {std::string_view(kCommentText), "COMMENT"});
                   },
                   kCommentText + "COMMENT\r\n"},
        RecordCase{"ProgramLine",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kProgramLine,
                            {"quorvel  ", "060509", "     your name here      ", 2009, 3, 14, 7,
                             ":", 5, ":", 9, "ET ", "PGM / RUN BY / DATE"});
                   },
                   "quorvel  060509     your name here      20090314 07:05:09ET "
                   "PGM / RUN BY / DATE\r\n"},
        RecordCase{"FirstObservationLine",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kFirstObsLine,
                            {2009, 3, 14, 12, 30, 5.5, "     GPS         ", "TIME OF FIRST OBS"});
                   },
                   "  2009    03    14    12    30    5.5000000     GPS         "
                   "TIME OF FIRST OBS\r\n"},
        RecordCase{"CountLine",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kCountLine, {"cls,id=", 2, 16, "  count=", 3600});
                   },
                   "cls,id=   2  16  count=     3600\r\n"},
        RecordCase{"CountLineOverflow",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kCountLine, {"cls,id=", 255, 255, "  count=", 1000000000});
                   },
                   "cls,id= 255 255  count=*********\r\n"},
        RecordCase{"DropLine",
                   [](OutStream& s) {
                     PUTREC(s, layouts::kDropLine, {"# MQI=4 drops: ", 12});
                   },
                   "# MQI=4 drops:     12\r\n"},
        RecordCase{"FreeFormLine", [](OutStream& s) { PUTLIN(s, "q -- quality indicator dump"); },
                   " q -- quality indicator dump\r\n"},
        RecordCase{"EmptyFreeFormLine", [](OutStream& s) { PUTLIN(s, ""); }, " \r\n"}),
    [](const testing::TestParamInfo<RecordCase>& case_info) {
      return std::string(case_info.param.name);
    });

// Skipped columns count only once something is written to their right; a value list that runs
// out ends the record at the first descriptor without a value.
INSTANTIATE_TEST_SUITE_P(
    SkipsAndShortLists, RecordTest,
    testing::Values(RecordCase{"TrailingSkipWritesNothing",
                               [](OutStream& s) { PUTREC(s, kTrailingGap, {12}); }, "12\r\n"},
                    RecordCase{"SkipBeforeMissingValueWritesNothing",
                               [](OutStream& s) { PUTREC(s, kGapThenValue, {12}); }, "12\r\n"},
                    RecordCase{"SkipBeforeValueIsBlank",
                               [](OutStream& s) {
                                 PUTREC(s, kGapThenValue, {12, 34});
                               },
                               "12   34\r\n"},
                    RecordCase{"SkipBeforeLiteralIsBlank",
                               [](OutStream& s) { PUTREC(s, kGapThenLiteral, {1}); }, " 1   |\r\n"},
                    RecordCase{"SkipBeforeMarkerWritesNothing",
                               [](OutStream& s) { PUTREC(s, kGapThenMarker, {1}); }, " 1"},
                    // The 1X of the observation layout is held back when its last value is missing.
                    RecordCase{"ObservationWithoutLastValue",
                               [](OutStream& s) {
                                 PUTREC(s, layouts::kObsDefault, {1.0, 0, 7, 2.0});
                               },
                               "         1.00007         2.000\r\n"},
                    RecordCase{"LiteralAndMarkerAfterLastValue",
                               [](OutStream& s) { PUTREC(s, kValueBar, {1}); }, "  1|"},
                    RecordCase{"ShortListEndsBeforeMarker",
                               [](OutStream& s) {
                                 PUTREC(s, layouts::kEpochHead, {9, 5, 14});
                               },
                               "  9  5 14\r\n"},
                    RecordCase{"ShortListEndsBeforeText",
                               [](OutStream& s) {
                                 PUTREC(s, layouts::kCountLine, {"cls,id=", 2});
                               },
                               "cls,id=   2\r\n"},
                    RecordCase{"LeftoverValuesStartNewRecords",
                               [](OutStream& s) {
                                 PUTREC(s, kTwoInts, {1, 2, 3, 4, 5});
                               },
                               " 1 2\r\n 3 4\r\n 5\r\n"},
                    RecordCase{"LeftoverValuesRepeatLiterals",
                               [](OutStream& s) {
                                 PUTREC(s, kIntBar, {1, 2});
                               },
                               " 1|\r\n 2|\r\n"}),
    [](const testing::TestParamInfo<RecordCase>& case_info) {
      return std::string(case_info.param.name);
    });

// Values left over at the end of a layout end the record with a line end even when the layout
// carries the no-newline marker; only the last record is left open.
TEST(RecordWriterTest, LeftoverValuesEndRecordDespiteNoNewlineMarker) {
  std::string sink;
  OutStream stream(&sink, 2, "quorvel.obs");
  PUTREC(stream, layouts::kSatellite, {5, 12, 31});
  stream.flush();
  EXPECT_EQ(sink, "G 5\r\nG12\r\nG31");
}

// A value of another kind than its field takes is refused in every build, before any of its
// field is written: an integer in an F field would otherwise print as a plausible 0.0000000.
TEST(RecordWriterTest, ValueOfTheWrongKindIsRefused) {
  struct Row {
    const char* name;
    std::function<void(OutStream&)> write;
    const char* message;
  };
  const Row rows[] = {
      {"integer for F13.7",
       [](OutStream& s) {
         PUTREC(s, layouts::kFirstObsLine, {2009, 6, 5, 14, 3, 22});
       },
       "PUTREC: an integer value for an F field"},
      {"real for I3",
       [](OutStream& s) {
         PUTREC(s, layouts::kDropLine, {"label", 1.0});
       },
       "PUTREC: a real value for an I field"},
      {"text for I4",
       [](OutStream& s) {
         PUTREC(s, layouts::kCountLine, {"cls,id=", "2"});
       },
       "PUTREC: a text value for an I field"},
      {"integer for A", [](OutStream& s) { PUTREC(s, layouts::kHeaderLine, {7}); },
       "PUTREC: an integer value for an A field"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string sink;
    OutStream stream(&sink, 2, "quorvel.obs");
    try {
      row.write(stream);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& refused) {
      EXPECT_STREQ(refused.what(), row.message);
    }
  }
}

// A record after one left open continues its line; a record that ends normally closes it.
TEST(RecordWriterTest, OpenLineIsContinuedRecordByRecord) {
  std::string sink;
  OutStream stream(&sink, 2, "quorvel.obs");
  auto after = [&](auto write) {
    write();
    stream.flush();
    return sink;
  };
  EXPECT_EQ(after([&] {
              PUTREC(stream, layouts::kEpochHead, {9, 5, 14, 12, 30, 5.5, 0, 1});
            }),
            "  9  5 14 12 30  5.5000000  0  1");
  EXPECT_EQ(after([&] { PUTREC(stream, layouts::kSatellite, {5}); }),
            "  9  5 14 12 30  5.5000000  0  1G 5");
  EXPECT_EQ(after([&] { PUTREC(stream, layouts::kEmptyRecord, {}); }),
            "  9  5 14 12 30  5.5000000  0  1G 5\r\n");
  EXPECT_EQ(after([&] { PUTREC(stream, layouts::kOpenText, {"abc"}); }),
            "  9  5 14 12 30  5.5000000  0  1G 5\r\nabc");
  PUTREC(stream, layouts::kDropLine, {"# MQI=5 drops: ", 0});
  PUTLIN(stream, "d -- drop bad phase");
  stream.flush();
  EXPECT_EQ(sink,
            "  9  5 14 12 30  5.5000000  0  1G 5\r\n"
            "abc# MQI=5 drops:      0\r\n"
            " d -- drop bad phase\r\n");
}

// ---------------------------------------------------------------------------------------------
// The stream under the records.

std::string right_justified(std::string text, std::size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

constexpr FieldLayout kLongSkip = parse_layout("(255X, 255X, 255X, 255X, 255X, A)");

// Many records through the smallest buffer: every flush boundary falls somewhere inside a record,
// including reservations for a whole field, blank runs longer than one reservation and texts
// longer than the buffer.
TEST(OutStreamTest, SmallBufferHandsOnExactConcatenation) {
  std::string sink;
  OutStream stream(&sink, 2, "quorvel.obs", 1);
  std::string expected;
  const std::string long_text(5000, 'x');
  bool flushed_midway = false;
  for (int i = 0; i < 3000; ++i) {
    PUTREC(stream, layouts::kDropLine, {"n=", i});
    expected += "n=" + right_justified(std::to_string(i), 6) + "\r\n";
    if (i % 7 == 0) {
      PUTREC(stream, layouts::kSatellite, {i % 32 + 1});
      PUTREC(stream, layouts::kSatellite, {i % 10});
      PUTREC(stream, layouts::kEmptyRecord, {});
      expected += "G" + right_justified(std::to_string(i % 32 + 1), 2) + "G" +
                  right_justified(std::to_string(i % 10), 2) + "\r\n";
    }
    if (i % 500 == 250) {
      PUTLIN(stream, long_text);
      expected += " " + long_text + "\r\n";
      PUTREC(stream, kLongSkip, {"|"});
      expected += std::string(1275, ' ') + "|\r\n";
    }
    if (!sink.empty()) flushed_midway = true;
  }
  EXPECT_TRUE(flushed_midway);
  ASSERT_LE(sink.size(), expected.size());
  EXPECT_EQ(sink, expected.substr(0, sink.size()));
  stream.flush();
  EXPECT_EQ(sink.size(), expected.size());
  EXPECT_EQ(sink, expected);
  // A second flush with nothing buffered adds nothing.
  stream.flush();
  EXPECT_EQ(sink.size(), expected.size());
}

// In whole-records mode, through the smallest buffer: whatever the stream hands on ends where a
// record ends, however records fall across the end of the buffer, and a record longer than the
// buffer is held whole too. What follows the last mark never leaves.
TEST(OutStreamTest, WholeRecordsModeHandsOnOnlyUpToTheLastMark) {
  std::string sink;
  OutStream stream(&sink, 2, "quorvel.obs", 1);
  stream.keep_whole_records();
  std::string expected;
  std::vector<std::size_t> record_ends = {0};
  for (int i = 0; i < 2000; ++i) {
    for (int line = 0; line <= i % 5; ++line) {
      PUTREC(stream, layouts::kDropLine, {"n=", i});
      expected += "n=" + right_justified(std::to_string(i), 6) + "\r\n";
    }
    if (i == 1000) {
      const std::string long_text(5000, 'x');
      PUTLIN(stream, long_text);
      expected += " " + long_text + "\r\n";
    }
    ASSERT_TRUE(std::binary_search(record_ends.begin(), record_ends.end(), sink.size()))
        << "handed on up to byte " << sink.size() << ", inside record " << i;
    stream.mark_record_end();
    record_ends.push_back(expected.size());
  }
  EXPECT_GT(sink.size(), 0u);
  PUTREC(stream, layouts::kDropLine, {"n=", -1});
  stream.flush();
  EXPECT_EQ(sink, expected);
}

// A regular file keeps its older content until the first whole record reaches it; then nothing
// of that content is left, however much longer it was.
TEST(OutStreamTest, WholeRecordsFileKeepsOlderContentUntilTheFirstRecord) {
  std::string path;
  const int fd = test::named_temporary_file("quorvel-out-stream", path);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string older(10000, '#');
  ASSERT_EQ(platform::write_some(fd, older.data(), older.size()),
            static_cast<std::ptrdiff_t>(older.size()));
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  auto content = [&path] {
    std::string text(20000, '\0');
    const int in = platform::open_for_reading(path.c_str());
    const std::ptrdiff_t n = in >= 0 ? platform::read_some(in, text.data(), text.size()) : -1;
    if (in >= 0) platform::close_file(in);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  };
  {
    OutStream stream(fd, 2, "quorvel.obs");
    stream.keep_whole_records();
    PUTLIN(stream, "a record not yet whole");
    stream.flush();
    EXPECT_EQ(content(), older);
    stream.mark_record_end();
    stream.flush();
    EXPECT_EQ(content(), " a record not yet whole\r\n");
  }
  ::close(fd);
  std::filesystem::remove(path);
}

class FullDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open("/dev/full", O_WRONLY);
    if (fd_ < 0) GTEST_SKIP() << "/dev/full cannot be opened: " << std::strerror(errno);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  static std::string write_error_line(int unit, std::string_view name) {
    return "quorvel: severe (38): error during write (" + std::string(std::strerror(ENOSPC)) +
           "), unit " + std::to_string(unit) + ", file " + std::string(name);
  }
  int fd_ = -1;
};

// A failing write stops the run with the write error of its stream, whether an explicit flush or
// a full buffer hands the bytes on.
TEST_F(FullDeviceTest, FailedWriteStopsRunWithWriteError) {
  struct Row {
    const char* name;
    int unit;
    const char* stream_name;
    std::size_t capacity;
    void (*write)(OutStream&);
  };
  const Row rows[] = {
      {"flush", 2, "quorvel.obs", OutStream::kDefaultCapacity,
       [](OutStream& s) {
         PUTLIN(s, "q -- quality indicator dump");
         s.flush();
       }},
      // 200 KB through the smallest buffer, no flush.
      {"full buffer while writing", 6, "standard output", 1,
       [](OutStream& s) {
         for (int i = 0; i < 10000; ++i) PUTREC(s, layouts::kDropLine, {"# MQI=4 drops: ", i});
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OutStream stream(fd_, row.unit, row.stream_name, row.capacity);
    try {
      row.write(stream);
      ADD_FAILURE() << "the writes to a full device succeeded";
    } catch (const RunStop& stop) {
      EXPECT_EQ(stop.status, 38);
      EXPECT_EQ(stop.line, write_error_line(row.unit, row.stream_name));
    }
  }
}

}  // namespace
}  // namespace quorvel
