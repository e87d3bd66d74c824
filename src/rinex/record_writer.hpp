// Records: one layout and a list of values rendered into fixed columns and written to a stream.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "../io/out_stream.hpp"
#include "field_layout.hpp"
#include "field_render.hpp"
#include "fixed_width_render.hpp"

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

namespace record_detail {

// The line end, CR LF, as two bytes to copy at once.
inline constexpr char kLineEndBytes[2] = {'\r', '\n'};

// Where one value of a record goes.
struct ValueSlot {
  ItemKind kind = ItemKind::integer;
  int width = 0;
  int digits = 0;
  int column = 0;  // from the start of the record, counted from 0
};

// The record PUTREC makes of a layout and a number of values, worked out at compile time by the
// same walk over the items: the columns of each value, the characters that do not depend on the
// values (literals, and skipped columns left of a later field, as blanks), the record's length up
// to its right-most written column, and whether the line ends.
struct RecordPlan {
  static constexpr int kMaxValues = 32;
  static constexpr int kMaxLength = 128;
  ValueSlot slots[kMaxValues] = {};
  int value_count = 0;
  char text[kMaxLength] = {};
  int length = 0;
  bool newline = true;
  bool has_text_field = false;
};

// The walk of the general PUTREC (record_writer.cpp), made at compile time; a change to one is
// a change to the other, and record_fast_path_test holds the two equal.
constexpr RecordPlan plan_record(const FieldLayout& layout, int values) {
  RecordPlan plan;
  for (char& c : plan.text) c = ' ';
  int column = 0;
  bool out_of_values = false;
  for (int i = 0; i < layout.count && !out_of_values; ++i) {
    const LayoutItem& item = layout.items[i];
    switch (item.kind) {
      case ItemKind::text:
      case ItemKind::integer:
      case ItemKind::real:
        for (int r = 0; r < item.repeat; ++r) {
          if (plan.value_count == values) {
            out_of_values = true;
            break;
          }
          if (item.kind == ItemKind::text) plan.has_text_field = true;
          plan.slots[plan.value_count++] = {item.kind, item.width, item.digits, column};
          column += item.width;
          plan.length = column;
        }
        break;
      case ItemKind::literal:
        for (char c : item.literal_text()) plan.text[column++] = c;
        plan.length = column;
        break;
      case ItemKind::skip: column += item.width; break;
      case ItemKind::no_newline: plan.newline = false; break;
    }
  }
  return plan;
}

template <const FieldLayout& Layout, int Values>
inline constexpr RecordPlan kRecordPlan = plan_record(Layout, Values);

// Whether the values' writes alone fill every column of the record, so that its constant text
// need not be copied first.
constexpr bool values_fill_record(const RecordPlan& plan) {
  bool filled[RecordPlan::kMaxLength + 2] = {};
  for (int i = 0; i < plan.value_count; ++i) {
    const ValueSlot& slot = plan.slots[i];
    for (int c = slot.column; c < slot.column + slot.width; ++c) filled[c] = true;
  }
  for (int c = 0; c < plan.length; ++c) {
    if (!filled[c]) return false;
  }
  return true;
}

// Whether the byte after value `index`'s field may take anything while it is written: the next
// value's field starts there and is written after it, or the record ends there (the room for the
// line end holds the byte, and the line end or what follows overwrites it).
constexpr bool next_byte_rewritten(const RecordPlan& plan, int index) {
  const ValueSlot& slot = plan.slots[index];
  const int after = slot.column + slot.width;
  return after >= plan.length ||
         (index + 1 < plan.value_count && plan.slots[index + 1].column == after);
}

// The I-th value into its slot.
template <const RecordPlan& Plan, std::size_t I, typename Tuple>
inline void put_value(char* record, const Tuple& values) {
  constexpr ValueSlot slot = Plan.slots[I];
  using T = std::tuple_element_t<I, Tuple>;
  if constexpr (slot.kind == ItemKind::integer) {
    static_assert(std::is_same_v<T, std::int32_t>, "an I field takes a 32-bit integer");
    render_int_fixed<slot.width, slot.digits, next_byte_rewritten(Plan, static_cast<int>(I))>(
        record + slot.column, std::get<I>(values));
  } else {
    static_assert(slot.kind == ItemKind::real && std::is_same_v<T, double>,
                  "an F field takes a double");
    render_real_fixed<slot.width, slot.digits>(record + slot.column, std::get<I>(values));
  }
}

// Each value into its slot, from left to right.
template <const RecordPlan& Plan, std::size_t... I, typename Tuple>
inline void put_values([[maybe_unused]] char* record, std::index_sequence<I...>,
                       [[maybe_unused]] const Tuple& values) {
  (put_value<Plan, I>(record, values), ...);
}

}  // namespace record_detail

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
