// The plan of an observation line, worked out at compile time from the layouts of
// field_layout.hpp and the source of each field: where each field starts, the column that feeds
// it, whether that column holds reals or bytes, whether a blank stands before its second digit,
// and which field ends the line. The line writers, the line sizes and the room an epoch takes
// all follow from it; a layout the writers cannot write does not build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "field_layout.hpp"
#include "record_plan.hpp"
#include "records.hpp"

namespace quorvel {

// The layouts of the observation lines.
enum class ObservationLayout : std::uint8_t {
  standard,      // kObsDefault: L1, C1
  full_dump,     // kObsFull: L1, C1, D1, S1
  quality_dump,  // kObsFull with the quality indicator in the D1 column
};
inline constexpr ObservationLayout kObservationLayouts[] = {
    ObservationLayout::standard, ObservationLayout::full_dump, ObservationLayout::quality_dump};

// The columns of an epoch a field can show, a row each in kObservationSources: the observation
// type it is written as in the header, and its column in an epoch's record, of reals or of
// bytes. Reals are written F14.3 by the column kernels; bytes are whole numbers from -128 to 127,
// whose F14.3 text comes whole from a table. The header's type line, the observation lines and
// the copy of an epoch's valid channels are all made from the table.
enum class ObservationSource : std::uint8_t { phase, pseudorange, doppler, quality, cno };
struct ObservationSourceRow {
  ObservationSource source;
  std::string_view type;
  EpochRecord::Column<double> EpochRecord::*reals = nullptr;
  EpochRecord::Column<std::int8_t> EpochRecord::*bytes = nullptr;
};
// In the order of ObservationSource. The quality indicator stands in the D1 column.
inline constexpr ObservationSourceRow kObservationSources[] = {
    {ObservationSource::phase, "L1", &EpochRecord::phase},
    {ObservationSource::pseudorange, "C1", &EpochRecord::pseudorange},
    {ObservationSource::doppler, "D1", &EpochRecord::doppler},
    {ObservationSource::quality, "D1", nullptr, &EpochRecord::quality},
    {ObservationSource::cno, "S1", nullptr, &EpochRecord::cno},
};
inline constexpr std::size_t kObservationSourceCount = std::size(kObservationSources);
constexpr const ObservationSourceRow& source_row(ObservationSource source) {
  return kObservationSources[static_cast<std::size_t>(source)];
}
static_assert(
    [] {
      for (std::size_t i = 0; i < kObservationSourceCount; ++i) {
        const ObservationSourceRow& row = kObservationSources[i];
        if (static_cast<std::size_t>(row.source) != i ||
            (row.reals == nullptr) == (row.bytes == nullptr)) {
          return false;
        }
      }
      return true;
    }(),
    "a row per source, in their order, each with one column");
constexpr bool is_real(ObservationSource source) { return source_row(source).reals != nullptr; }
// The sources of reals, of bytes; and a source's place among those of its kind.
inline constexpr std::size_t kRealSources = [] {
  std::size_t n = 0;
  for (const ObservationSourceRow& row : kObservationSources) {
    if (row.reals != nullptr) ++n;
  }
  return n;
}();
inline constexpr std::size_t kByteSources = kObservationSourceCount - kRealSources;
constexpr std::size_t place_of_kind(ObservationSource source) {
  std::size_t place = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(source); ++i) {
    if (is_real(kObservationSources[i].source) == is_real(source)) ++place;
  }
  return place;
}

// The layout of each kind of line and what its fields show, in line order.
struct ObservationKind {
  const FieldLayout& layout;
  ObservationSource sources[8];
  std::size_t fields;
};
constexpr ObservationKind observation_kind(ObservationLayout layout) {
  using enum ObservationSource;
  switch (layout) {
    case ObservationLayout::full_dump:
      return {layouts::kObsFull, {phase, pseudorange, doppler, cno}, 4};
    case ObservationLayout::quality_dump:
      return {layouts::kObsFull, {phase, pseudorange, quality, cno}, 4};
    case ObservationLayout::standard: break;
  }
  return {layouts::kObsDefault, {phase, pseudorange}, 2};
}

// The layout of this run's observation lines, from its switches: -q wins over -f. The header's
// type line and the epoch writer both take it from here.
constexpr ObservationLayout run_layout(const RunOptionsRecord& options) {
  return options.quality_dump ? ObservationLayout::quality_dump
         : options.full_dump  ? ObservationLayout::full_dump
                              : ObservationLayout::standard;
}

// The observation type a source is written as in the header.
constexpr std::string_view type_name(ObservationSource source) { return source_row(source).type; }

// One field: an F14.3 value and the two columns after it, the loss-of-lock digit and the
// signal-strength digit (I1, I1), or a blank and the signal-strength digit (1X, I1).
struct ObservationField {
  std::size_t offset = 0;  // of the F14.3 value in the line
  ObservationSource source = ObservationSource::phase;
  bool blank_first = false;
  bool ends_line = false;
};

struct ObservationPlan {
  static constexpr std::size_t kMaxFields = 8;
  ObservationField fields[kMaxFields] = {};
  std::size_t count = 0;
  std::size_t line_size = 0;  // with the line end
};

namespace plan_detail {

// Not constexpr: reaching it while a plan is made stops the build with `why` shown.
inline void unwritable(const char* why) { (void)why; }

// The values a layout takes in one record: its value descriptors, each as often as it repeats.
constexpr int values_of(const FieldLayout& layout) {
  int values = 0;
  for (int i = 0; i < layout.count; ++i) {
    const ItemKind kind = layout.items[i].kind;
    if (kind == ItemKind::text || kind == ItemKind::integer || kind == ItemKind::real) {
      values += layout.items[i].repeat;
    }
  }
  return values;
}

constexpr bool is_digit_slot(const record_detail::ValueSlot& slot, int column) {
  return slot.kind == ItemKind::integer && slot.width == 1 && slot.digits == 1 &&
         slot.column == column;
}

}  // namespace plan_detail

constexpr ObservationPlan make_observation_plan(ObservationLayout layout) {
  using namespace plan_detail;
  const ObservationKind kind = observation_kind(layout);
  const record_detail::RecordPlan record =
      record_detail::plan_record(kind.layout, values_of(kind.layout));
  ObservationPlan plan;
  int slot = 0;
  while (slot < record.value_count) {
    const record_detail::ValueSlot& value = record.slots[slot];
    if (value.kind != ItemKind::real || value.width != 14 || value.digits != 3) {
      unwritable("an observation field is an F14.3 value");
    }
    if (plan.count == kind.fields) unwritable("more fields than sources");
    ObservationField& field = plan.fields[plan.count];
    field.offset = static_cast<std::size_t>(value.column);
    field.source = kind.sources[plan.count];
    const int after = value.column + 14;
    if (slot + 2 < record.value_count && is_digit_slot(record.slots[slot + 1], after) &&
        is_digit_slot(record.slots[slot + 2], after + 1)) {
      slot += 3;
    } else if (slot + 1 < record.value_count && is_digit_slot(record.slots[slot + 1], after + 1) &&
               record.text[after] == ' ') {
      field.blank_first = true;
      slot += 2;
    } else {
      unwritable("an F14.3 value is followed by two digits, or by a blank and a digit");
    }
    ++plan.count;
  }
  if (plan.count != kind.fields) unwritable("fewer fields than sources");
  if (!record.newline || record.has_text_field) unwritable("an observation line ends its line");
  const ObservationField& last = plan.fields[plan.count - 1];
  if (static_cast<std::size_t>(record.length) != last.offset + 16) {
    unwritable("the line ends after its last field");
  }
  plan.fields[plan.count - 1].ends_line = true;
  plan.line_size = static_cast<std::size_t>(record.length) + 2;
  return plan;
}

template <ObservationLayout Layout>
inline constexpr ObservationPlan kObservationPlan = make_observation_plan(Layout);

// The bytes of one line of the layout, its line end included.
constexpr std::size_t observation_line_size(ObservationLayout layout) {
  return make_observation_plan(layout).line_size;
}

// The longest line of any layout.
constexpr std::size_t longest_observation_line() {
  std::size_t longest = 0;
  for (ObservationLayout layout : kObservationLayouts) {
    const std::size_t size = observation_line_size(layout);
    longest = size > longest ? size : longest;
  }
  return longest;
}

}  // namespace quorvel
