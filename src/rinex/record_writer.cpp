#include "record_writer.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

#include "field_render.hpp"
#include "record_plan.hpp"

namespace quorvel {

namespace {

// A value of another kind than its field takes is a fault of the caller, whatever the build:
// rendering it anyway would write a plausible wrong number.
void check_kind(const LayoutItem& item, const FieldValue& value) {
  const bool fits = (item.kind == ItemKind::text && value.kind == FieldValue::Kind::text) ||
                    (item.kind == ItemKind::integer && value.kind == FieldValue::Kind::integer) ||
                    (item.kind == ItemKind::real && value.kind == FieldValue::Kind::real);
  if (!fits) {
    static constexpr const char* kKinds[] = {"a text", "an integer", "a real"};
    static constexpr const char* kFields[] = {"A", "I", "F"};
    throw std::invalid_argument(std::string("PUTREC: ") + kKinds[static_cast<int>(value.kind)] +
                                " value for an " + kFields[static_cast<int>(item.kind)] + " field");
  }
}

// Writes one value. Skipped columns become part of the record only once a field is written to
// their right, so they are held back until then.
int put_field(OutStream& stream, const LayoutItem& item, const FieldValue& value, int column,
              int& written) {
  check_kind(item, value);
  if (column > written) stream.put_blanks(static_cast<std::size_t>(column - written));
  int width = item.width;
  if (item.kind == ItemKind::text) {
    stream.put(value.text);
    width = static_cast<int>(value.text.size());
  } else if (item.kind == ItemKind::integer) {
    render_int(stream.reserve(item.width), value.integer, item.width, item.digits);
    stream.advance(item.width);
  } else {
    render_real(stream.reserve(item.width), value.real, item.width, item.digits);
    stream.advance(item.width);
  }
  written = column + width;
  return width;
}

}  // namespace

// Each record by the walk that plan_record makes at compile time for the per-layout PUTREC.
void PUTREC(OutStream& stream, const FieldLayout& layout,
            std::initializer_list<FieldValue> values) {
  const FieldValue* next = values.begin();
  auto left = static_cast<int>(values.size());  // the values not yet written
  for (;;) {
    const FieldValue* first = next;
    int written = 0;  // columns of the record handed to the stream
    const record_detail::RecordWalk walk = record_detail::walk_record(
        layout, left,
        [&](const LayoutItem& item, int index, int column) {
          return put_field(stream, item, first[index], column, written);
        },
        [&](std::string_view text, int column) {
          if (column > written) stream.put_blanks(static_cast<std::size_t>(column - written));
          stream.put(text);
          written = column + static_cast<int>(text.size());
        });
    next = first + walk.values;
    left -= walk.values;
    // Values left over end this record's line and start the layout again on a new record.
    const bool again = next != values.end() && !walk.out_of_values && walk.values > 0;
    if (!walk.newline && !again) return;
    stream.end_line();
    if (!again) return;
  }
}

void PUTLIN(OutStream& stream, std::string_view text) {
  stream.put(" ");
  stream.put(text);
  stream.end_line();
}

}  // namespace quorvel
