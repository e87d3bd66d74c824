// Records: one layout and a list of values rendered into fixed columns and written to a stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <tuple>

#include "../io/out_stream.hpp"
#include "field_layout.hpp"
#include "record_plan.hpp"

namespace quorvel {

struct FieldValue {
  enum class Kind : std::uint8_t { text, integer, real };
  Kind kind;
  std::int32_t integer = 0;
  double real = 0;
  std::string_view text;

  constexpr FieldValue(std::int32_t v) : kind(Kind::integer), integer(v) {}
  constexpr FieldValue(double v) : kind(Kind::real), real(v) {}
  constexpr FieldValue(std::string_view v) : kind(Kind::text), text(v) {}
  constexpr FieldValue(const char* v) : kind(Kind::text), text(v) {}
};

// Renders one record (or, with values left over, further records) and ends its line unless the
// layout holds the no-newline marker. With no values and a layout that starts with a value
// descriptor this is the empty record: it only writes the line end. A value of another kind
// than its descriptor takes (an integer for an F field, say) throws std::invalid_argument.
void PUTREC(OutStream& stream, const FieldLayout& layout, std::initializer_list<FieldValue> values);

// A free-form line: one blank, the text, the line end.
void PUTLIN(OutStream& stream, std::string_view text);

// The record of PUTREC(stream, Layout, {values...}) written at `record`, which has room for the
// record and a line end (record_room): the bytes it takes, line end included when the layout
// ends the line. For the records written once per epoch, whose layouts hold no A field and take
// no more values than they have descriptors for, with the layout walked at compile time. Each
// value must be of the exact type its descriptor takes (std::int32_t for I, double for F). A
// caller that writes several records into one reservation keeps the stream's position in a
// register rather than storing and loading it again for every record.
template <const FieldLayout& Layout, typename... Values>
[[gnu::always_inline]] inline std::size_t write_record(char* record, Values... values) {
  constexpr const record_detail::RecordPlan& plan =
      record_detail::kRecordPlan<Layout, sizeof...(Values)>;
  static_assert(plan.value_count == sizeof...(Values), "more values than the layout takes");
  static_assert(!plan.has_text_field, "records with A fields take the general PUTREC");
  constexpr auto length = static_cast<std::size_t>(plan.length);
  if constexpr (!record_detail::values_fill_record(plan)) std::memcpy(record, plan.text, length);
  record_detail::put_values<plan>(record, std::index_sequence_for<Values...>{},
                                  std::tuple<Values...>(values...));
  if constexpr (plan.newline) {
    // One 2-byte store.
    std::memcpy(record + length, record_detail::kLineEndBytes, 2);
    return length + 2;
  } else {
    return length;
  }
}

// The room write_record<Layout> needs for that many values: the record and a line end.
template <const FieldLayout& Layout, int Values>
inline constexpr std::size_t record_room =
    static_cast<std::size_t>(record_detail::kRecordPlan<Layout, Values>.length) + 2;

// PUTREC(stream, Layout, {values...}) through write_record.
template <const FieldLayout& Layout, typename... Values>
inline void PUTREC(OutStream& stream, Values... values) {
  constexpr std::size_t room = record_room<Layout, sizeof...(Values)>;
  static_assert(room <= OutStream::kMaxReserve);
  stream.advance(write_record<Layout>(stream.reserve(room), values...));
}

}  // namespace quorvel
