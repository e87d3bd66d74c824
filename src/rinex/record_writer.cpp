#include "record_writer.hpp"

#include <stdexcept>
#include <string>

#include "field_render.hpp"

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

// Writes one value at the current column. Skipped columns become part of the record only once
// a field is written to their right, so they are held back until then.
void put_field(OutStream& stream, const LayoutItem& item, const FieldValue& value,
               std::size_t& held_blanks) {
  check_kind(item, value);
  if (held_blanks > 0) {
    stream.put_blanks(held_blanks);
    held_blanks = 0;
  }
  if (item.kind == ItemKind::text) {
    stream.put(value.text);
  } else if (item.kind == ItemKind::integer) {
    render_int(stream.reserve(item.width), value.integer, item.width, item.digits);
    stream.advance(item.width);
  } else {
    render_real(stream.reserve(item.width), value.real, item.width, item.digits);
    stream.advance(item.width);
  }
}

}  // namespace

// The same walk over the items as plan_record (record_writer.hpp) makes at compile time for the
// per-layout PUTREC; record_fast_path_test holds the two equal.
void PUTREC(OutStream& stream, const FieldLayout& layout,
            std::initializer_list<FieldValue> values) {
  const FieldValue* next = values.begin();
  const FieldValue* last = values.end();
  for (;;) {
    const FieldValue* first = next;
    std::size_t held_blanks = 0;
    bool no_newline = false;
    bool out_of_values = false;
    for (int i = 0; i < layout.count && !out_of_values; ++i) {
      const LayoutItem& item = layout.items[i];
      switch (item.kind) {
        case ItemKind::text:
        case ItemKind::integer:
        case ItemKind::real:
          for (int r = 0; r < item.repeat; ++r) {
            if (next == last) {
              out_of_values = true;
              break;
            }
            put_field(stream, item, *next++, held_blanks);
          }
          break;
        case ItemKind::literal:
          if (held_blanks > 0) {
            stream.put_blanks(held_blanks);
            held_blanks = 0;
          }
          stream.put(item.literal_text());
          break;
        case ItemKind::skip: held_blanks += item.width; break;
        case ItemKind::no_newline: no_newline = true; break;
      }
    }
    // Values left over end this record's line and start the layout again on a new record.
    bool again = next != last && !out_of_values && next != first;
    if (no_newline && !again) return;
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
