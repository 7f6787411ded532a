// libFuzzer target: any bytes as a bank's record of kept originals: read,
// written back, and read again to the same entries; nothing it holds may
// crash the reader or make a name that leads out of the bank trusted.
#include <cstdint>
#include <string>

#include "tools/analysis/kept_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kosound::analysis;
  KeptRecord record;
  std::string reason;
  if (!parseKeptRecord(data, size, record, reason)) return 0;
  for (const auto& [leaf, entry] : record.files) {
    if (!plainFileName(leaf) || !bankSoundLeaf(leaf)) __builtin_trap();
    for (const RecordVersion& v : entry.versions)
      if (!plainFileName(v.file) || !isVersionNameOf(leaf, v.file)) __builtin_trap();
  }
  if (record.headroom)
    for (const HeadroomStep& step : record.headroom->files)
      if (!bankSoundLeaf(step.file)) __builtin_trap();
  const std::string text = keptRecordText(record);
  KeptRecord again;
  if (!parseKeptRecord(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), again, reason))
    __builtin_trap();
  if (again.files.size() != record.files.size() || again.distrusted.size() > record.distrusted.size() ||
      again.headroom.has_value() != record.headroom.has_value())
    __builtin_trap();
  return 0;
}
