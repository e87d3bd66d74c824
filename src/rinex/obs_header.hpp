// The observation file header: RINHDR writes it up to the comment lines at start-up, RINHD2
// closes it in front of the first epoch line, once its time is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../io/out_stream.hpp"

namespace quorvel {

// The local creation date and time written on the PGM / RUN BY / DATE line.
struct CreationStamp {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

CreationStamp read_local_clock();

// Writes the header from RINEX VERSION / TYPE to the comment lines, with the observation types
// and interval the switches choose and the local clock as creation time; sets header_pending.
void RINHDR(OutStream& obs, std::string_view version, bool& header_pending);
// RINHDR with a given creation stamp instead of the local clock.
void write_header_start(OutStream& obs, std::string_view version, const CreationStamp& stamp,
                        bool& header_pending);

// Writes TIME OF FIRST OBS (the first epoch's time, printed as the epoch line prints it) and END
// OF HEADER; clears header_pending.
// Called by the epoch writer in front of the first epoch line.
void RINHD2(OutStream& obs, std::int32_t year, std::int32_t month, std::int32_t day,
            std::int32_t hour, std::int32_t minute, double seconds, bool& header_pending);

// Every header line is a data field of this many columns, then its label.
inline constexpr std::size_t kHeaderDataWidth = 60;
// The labels of the two lines RINHD2 writes in front of the first epoch.
inline constexpr std::string_view kFirstObsLabel = "TIME OF FIRST OBS";
inline constexpr std::string_view kEndOfHeaderLabel = "END OF HEADER";

// Built into every header: the antenna number and the approximate station position (ECEF, m).
inline constexpr std::string_view kAntennaNumber = "100427";
inline constexpr double kApproxPosition[3] = {4279255.9323, 642723.4465, 4670571.7832};

}  // namespace quorvel
