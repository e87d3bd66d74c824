// Records: one layout and a list of values rendered into fixed columns and written to a stream.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "field_layout.hpp"
#include "out_stream.hpp"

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
// descriptor this is the empty record: it only writes the line end.
void PUTREC(OutStream& stream, const FieldLayout& layout, std::initializer_list<FieldValue> values);

// A free-form line: one blank, the text, the line end.
void PUTLIN(OutStream& stream, std::string_view text);

}  // namespace quorvel
