#include "record_writer.hpp"

#include <cassert>

#include "field_render.hpp"

namespace quorvel {

namespace {

// Writes one value at the current column. Skipped columns become part of the record only once
// a field is written to their right, so they are held back until then.
void put_field(OutStream& stream, const LayoutItem& item, const FieldValue& value,
               std::size_t& held_blanks) {
  if (held_blanks > 0) {
    stream.put_blanks(held_blanks);
    held_blanks = 0;
  }
  switch (item.kind) {
    case ItemKind::text:
      assert(value.kind == FieldValue::Kind::text);
      stream.put(value.text);
      break;
    case ItemKind::integer:
      assert(value.kind == FieldValue::Kind::integer);
      render_int(stream.reserve(item.width), value.integer, item.width, item.digits);
      stream.advance(item.width);
      break;
    case ItemKind::real:
      assert(value.kind == FieldValue::Kind::real);
      render_real(stream.reserve(item.width), value.real, item.width, item.digits);
      stream.advance(item.width);
      break;
    default: break;
  }
}

}  // namespace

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
    if (no_newline && !again) {
      stream.line_open = true;
      return;
    }
    stream.end_line();
    stream.line_open = false;
    if (!again) return;
  }
}

void PUTLIN(OutStream& stream, std::string_view text) {
  stream.put(" ");
  stream.put(text);
  stream.end_line();
  stream.line_open = false;
}

}  // namespace quorvel
