// Golden files: the expected outputs of end-to-end runs, in tests/data (the logs they come from
// are built by the tests). Compare an output with its golden file, or, with
// QUORVEL_UPDATE_GOLDEN=1 in the environment, write the output as the new golden file:
//
//   QUORVEL_UPDATE_GOLDEN=1 ctest --test-dir <build> -R EndToEnd
//
// Review every changed line before committing it: epoch line columns, F14.3 values, loss-of-lock
// and signal-strength digits, header lines. Observation files are compared with their creation
// stamp masked (mask_creation_stamp in expected_text.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::test {

// QUORVEL_UPDATE_GOLDEN=1: goldens are written, not compared.
bool updating_goldens();

std::filesystem::path golden_path(std::string_view name);

// The golden file's text, or "" when it is missing.
std::string golden_text(std::string_view name);

// "" when `actual` is the golden file `name` byte for byte, else where the two first differ.
// While goldens are being updated, writes `actual` as the golden file and returns "".
std::string golden_mismatch(std::string_view name, std::string_view actual);

}  // namespace quorvel::test
