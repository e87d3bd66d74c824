// Where the records of an observation file end, for the tests of runs that stop early: a run may
// leave only whole records behind, the lines written at start-up and then whole epochs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

struct RecordEnds {
  // Byte offsets, ascending: 0 (nothing), the end of the lines written at start-up, then the end
  // of each epoch (TIME OF FIRST OBS and END OF HEADER belong to the first).
  std::vector<std::size_t> ends;
  // "" when the whole file is made of such records, else what is wrong and where.
  std::string problem;
  // The largest epoch, in bytes (the first one counted without its two header lines).
  std::size_t largest_epoch = 0;
};

RecordEnds observation_record_ends(std::string_view obs);

// The last record end of `whole` at or before `limit` bytes.
std::size_t last_record_end_within(const RecordEnds& whole, std::size_t limit);

// "" when `cut` is what a stopped run may leave of the file `whole` that the same run would
// have written undisturbed: its first bytes, up to one of its record ends, creation stamps
// masked. Else what is wrong.
std::string whole_records_problem(std::string_view cut, std::string_view whole);
// The same with the record ends of `whole` already known.
std::string whole_records_problem(std::string_view cut, std::string_view whole,
                                  const RecordEnds& whole_ends);

}  // namespace quorvel::test
