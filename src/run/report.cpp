/*
 * Prints the message counts by ascending class and ID, then the three drop totals, reading
 * MessageTally without changing it. It must run after the frame scan, which raises the counts.
 */
#include "../raw/screening.hpp"
#include "../rinex/record_writer.hpp"
#include "conversion.hpp"
#include "records.hpp"

namespace quorvel {

void write_report(OutStream& out) {
  for (std::int32_t cls = 0; cls < 256; ++cls) {
    // Most classes never occur: their row is passed over in one sweep the compiler vectorises.
    std::int32_t seen = 0;
    // The OR is zero only if all 256 counts are.
    for (std::int32_t count : MessageTally[static_cast<std::size_t>(cls)]) seen |= count;
    if (seen == 0) continue;
    for (std::int32_t id = 0; id < 256; ++id) {
      std::int32_t count =
          MessageTally[static_cast<std::size_t>(cls)][static_cast<std::size_t>(id)];
      if (count > 0) PUTREC(out, layouts::kCountLine, {"cls,id=", cls, id, "  count=", count});
    }
  }
  std::int32_t mqi4 = 0, mqi5 = 0, mqi6 = 0;
  // Fills the three totals through its reference parameters.
  GETNSLIP(mqi4, mqi5, mqi6);
  PUTREC(out, layouts::kDropLine, {"# MQI=4 drops: ", mqi4});
  PUTREC(out, layouts::kDropLine, {"# MQI=5 drops: ", mqi5});
  PUTREC(out, layouts::kDropLine, {"# MQI=6 drops: ", mqi6});
}

}  // namespace quorvel
