#include "obs_header.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "../io/platform.hpp"
#include "epoch_time.hpp"
#include "field_render.hpp"
#include "observation_plan.hpp"
#include "record_writer.hpp"
#include "records.hpp"

namespace quorvel {

namespace {

// A header line: the data field blank-filled to 60 columns, then the label at its own length.
void header_line(OutStream& obs, std::string_view data, std::string_view label) {
  char field[kHeaderDataWidth];
  // Data beyond 60 columns is cut, so the label starts at the same column whatever the length of
  // the text.
  std::size_t n = data.size() < kHeaderDataWidth ? data.size() : kHeaderDataWidth;
  data.copy(field, n);
  for (std::size_t i = n; i < kHeaderDataWidth; ++i) field[i] = ' ';
  PUTREC(obs, layouts::kHeaderLine, {std::string_view(field, kHeaderDataWidth), label});
}

// The header takes no memory: a run out of it stops before quorvel.obs is created, not after.
void position_line(OutStream& obs) {
  // Three fields of 14 columns fill 42; header_line blanks the other 18.
  char field[3 * 14];
  for (std::size_t i = 0; i < 3; ++i) render_real(field + 14 * i, kApproxPosition[i], 14, 4);
  header_line(obs, std::string_view(field, sizeof field), "APPROX POSITION XYZ");
}

void antenna_line(OutStream& obs) {
  // The 14 leading blanks follow the 6 characters of kAntennaNumber, so the type starts after 20
  // columns. A number of another length needs a different count of blanks here.
  constexpr std::string_view kType = "              u-blox ANN-MS-0-005";
  char field[kAntennaNumber.size() + kType.size()];
  kAntennaNumber.copy(field, kAntennaNumber.size());
  kType.copy(field + kAntennaNumber.size(), kType.size());
  header_line(obs, std::string_view(field, sizeof field), "ANT # / TYPE");
}

// The number of types (I6), then each type of the layout's fields in line order (4X, A2).
void types_line(OutStream& obs, const ObservationKind& kind) {
  char field[6 + 6 * ObservationPlan::kMaxFields];
  render_int(field, static_cast<std::int32_t>(kind.fields), 6, 1);
  std::size_t n = 6;
  for (std::size_t i = 0; i < kind.fields; ++i, n += 6) {
    const std::string_view name = type_name(kind.sources[i]);
    std::memset(field + n, ' ', 4);
    name.copy(field + n + 4, 2);
  }
  header_line(obs, std::string_view(field, n), "# / TYPES OF OBSERV");
}

}  // namespace

CreationStamp read_local_clock() {
  // The system's own call for the local time (localtime_r, localtime_s) is behind the seam.
  const platform::LocalTime local = platform::local_clock();
  return {local.year, local.month, local.day, local.hour, local.minute, local.second};
}

void RINHDR(OutStream& obs, std::string_view version, bool& header_pending) {
  write_header_start(obs, version, read_local_clock(), header_pending);
}

void write_header_start(OutStream& obs, std::string_view version, const CreationStamp& stamp,
                        bool& header_pending) {
  header_line(obs, "     2.10           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE");
  PUTREC(obs, layouts::kProgramLine,
         {"quorvel  ", version, "     your name here      ", stamp.year, stamp.month, stamp.day,
          stamp.hour, ":", stamp.minute, ":", stamp.second, "ET ", "PGM / RUN BY / DATE"});
  header_line(obs, "XXXX", "MARKER NAME");
  header_line(obs, "0001", "MARKER NUMBER");
  header_line(obs, "your name here      <private>", "OBSERVER / AGENCY");
  header_line(obs, "nnnnn               u-blox LEA-4T       Firmware V5.00", "REC # / TYPE / VERS");
  antenna_line(obs);
  position_line(obs);
  header_line(obs, "        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N");
  header_line(obs, "     1     0", "WAVELENGTH FACT L1/2");
  types_line(obs, observation_kind(run_layout(RunOptions)));
  if (RunOptions.quality_dump) {
    header_line(obs, "Doppler field really contains MessQI (float format)", "COMMENT");
  }
  if (RunOptions.decimation_s == 5) {
    header_line(obs, "     5.0000", "INTERVAL");
    header_line(obs, "Forced Modulo Decimation to 5 seconds", "COMMENT");
  } else {
    header_line(obs, "     1.0000", "INTERVAL");
  }
  header_line(obs, " SNR is mapped to RINEX snr flag value [1-9]", "COMMENT");
  header_line(obs, "  L1: 10 dBHz = 1; 30 dBHz = 5; 50 dBHz = 9", "COMMENT");
  obs.mark_record_end();
  header_pending = true;
}

void RINHD2(OutStream& obs, std::int32_t year, std::int32_t month, std::int32_t day,
            std::int32_t hour, std::int32_t minute, double seconds, bool& header_pending) {
  const EpochTime t = printed_epoch_time({year, month, day, hour, minute, seconds});
  // The fields come from t, not from the arguments, so that this line agrees with the printed
  // epoch line.
  PUTREC(
      obs, layouts::kFirstObsLine,
      {t.year, t.month, t.day, t.hour, t.minute, t.seconds, "     GPS         ", kFirstObsLabel});
  // Empty data gives 60 blanks before the label.
  header_line(obs, "", kEndOfHeaderLabel);
  // No mark: these two lines reach the file together with the epoch they stand in front of.
  header_pending = false;
}

}  // namespace quorvel
