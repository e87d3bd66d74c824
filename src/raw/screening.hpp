// Epoch screening: decimation to the 5-second grid and the bad-phase screen with its counters.
#pragma once

#include <cstdint>

namespace quorvel {

// Clears the three DropCounters (not the slip flags, whatever its name says): once at start-up.
void INISLIP();
// The three drop counts (not slip counts), for the report: drops of any quality but 5 and 6
// (printed as MQI=4), of quality 5, of quality 6.
void GETNSLIP(std::int32_t& mqi4, std::int32_t& mqi5, std::int32_t& mqi6);
// Raise the first, second and third drop counter by one (never past 2147483647).
void INCR4();
void INCR5();
void INCR6();

// Whether an epoch at this time of week (seconds) is kept under the decimation interval.
bool decimation_selects(double tow_s);

// Drops the channels of EpochTable whose quality or phase is weak, counting every drop.
void screen_bad_phase();

}  // namespace quorvel
