// The compile-time plan of a record: where each value of a layout goes, the text that does not
// depend on the values, and how the fast per-layout writer (record_writer.hpp) fills its columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "field_layout.hpp"
#include "fixed_width_render.hpp"

namespace quorvel {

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

// One record of a layout walked with `values` values to take: each value's descriptor, its index
// and the column it starts at go to `field`, which returns the columns it took (its width; for an
// A field the length of its text); each literal's text and column go to `literal`. Skipped
// columns only move the column on: they become part of the record once a field or literal is
// written to their right. A value descriptor with no value left ends the record there, and nothing
// after it applies. The general PUTREC (record_writer.cpp) writes every record by this walk, and
// plan_record below plans one at compile time by the same call.
struct RecordWalk {
  int values = 0;              // the values taken
  int length = 0;              // up to the right-most written column
  bool newline = true;         // no no-newline marker was reached
  bool out_of_values = false;  // a value descriptor found no value left
};

template <typename Field, typename Literal>
constexpr RecordWalk walk_record(const FieldLayout& layout, int values, Field field,
                                 Literal literal) {
  RecordWalk walk;
  int column = 0;
  for (int i = 0; i < layout.count; ++i) {
    const LayoutItem& item = layout.items[i];
    switch (item.kind) {
      case ItemKind::text:
      case ItemKind::integer:
      case ItemKind::real:
        for (int r = 0; r < item.repeat; ++r) {
          if (walk.values == values) {
            walk.out_of_values = true;
            return walk;
          }
          column += field(item, walk.values++, column);
          walk.length = column;
        }
        break;
      case ItemKind::literal:
        literal(item.literal_text(), column);
        column += static_cast<int>(item.literal_text().size());
        walk.length = column;
        break;
      case ItemKind::skip: column += item.width; break;
      case ItemKind::no_newline: walk.newline = false; break;
    }
  }
  return walk;
}

// The record PUTREC makes of a layout and a number of values, worked out at compile time: the
// columns of each value, the characters that do not depend on the values (literals, and skipped
// columns left of a later field, as blanks), the record's length up to its right-most written
// column, and whether the line ends.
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

constexpr RecordPlan plan_record(const FieldLayout& layout, int values) {
  RecordPlan plan;
  for (char& c : plan.text) c = ' ';
  const RecordWalk walk = walk_record(
      layout, values,
      [&plan](const LayoutItem& item, int, int column) {
        if (item.kind == ItemKind::text) plan.has_text_field = true;
        plan.slots[plan.value_count++] = {item.kind, item.width, item.digits, column};
        return static_cast<int>(item.width);
      },
      [&plan](std::string_view text, int column) {
        for (char c : text) plan.text[column++] = c;
      });
  plan.length = walk.length;
  plan.newline = walk.newline;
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

}  // namespace quorvel
