/*
 * Turns slots of the bank into words for reports and the page, and the page's words back into a
 * slot. Everything goes through one constant table with a row for each bank table: parseSlot
 * searches the rows by word, the naming functions pick their row by the enum's value, and
 * slotsInWords walks the rows, so its text follows their order whatever the order of its input.
 * The naming functions look up names and files by selector without a check, so a slot not made by
 * parseSlot must already hold a valid one.
 */
#include "tools/common/slot.h"

#include <algorithm>

#include "tools/common/numbers.h"

namespace kosound::tools {

namespace {

struct Table {
  BankTable table;
  const char* word;  // in the JSON and on the page
  const char* one;   // a line's word for one slot
  const char* many;  // and for several
  int last;          // the highest selector
  const char* const* names;
  const char* const* files;
};
// tableOf uses the enum's value as an index here, so the rows must stand in BankTable's order.
const Table kTables[] = {
    {BankTable::Engine, "engine", "engine", "engines", kEngineSlotCount - 1, kEngineNames, kEngineFiles},
    {BankTable::Gun, "gun", "gun", "guns", kGunSlotCount - 1, kGunNames, kGunFiles},
    {BankTable::Alarm, "alarm", "alarm", "alarms", kAlarmSlotCount - 1, kAlarmNames, kAlarmFiles},
    {BankTable::OneTime, "oneTime", "one-time", "one-time", kOneTimePoolCount - 1, kOneTimeNames, kOneTimeFiles},
};

const Table& tableOf(BankTable table) { return kTables[static_cast<int>(table)]; }

}  // namespace

const char* tableWord(BankTable table) { return tableOf(table).word; }

bool parseSlot(const std::string& table, const std::string& index, Slot& slot, std::string& reason) {
  for (const Table& t : kTables) {
    if (table != t.word) continue;
    long i = 0;
    // Selector 0 is refused, as are an empty text and one such as "3x".
    if (!wholeNumber(index, 1, t.last, i)) {
      reason = std::string("\"index\" of ") + t.word + " must be 1 to " + std::to_string(t.last);
      return false;
    }
    slot = Slot{t.table, static_cast<int>(i), 0};
    return true;
  }
  reason = "\"table\" must be engine, gun, alarm or oneTime";
  return false;
}

std::string slotName(const Slot& slot) {
  const Table& t = tableOf(slot.table);
  std::string out = std::string(t.one) + " " + std::to_string(slot.index);
  // A gun is its number alone; every other slot has a name.
  if (slot.table != BankTable::Gun) out += std::string(" (") + t.names[slot.index] + ")";
  if (slot.table == BankTable::OneTime && slot.entry == 1) out += " second entry";
  return out;
}

std::string slotsInWords(std::vector<Slot> slots) {
  std::string out;
  for (const Table& t : kTables) {
    std::vector<Slot> in;
    for (const Slot& s : slots)
      if (s.table == t.table) in.push_back(s);
    if (in.empty()) continue;
    std::sort(in.begin(), in.end(),
              [](const Slot& a, const Slot& b) { return a.index != b.index ? a.index < b.index : a.entry < b.entry; });
    std::string part;
    if (in.size() == 1) {
      const Slot& s = in[0];
      part = std::string(t.one) + " " + std::to_string(s.index);
      if (t.table != BankTable::Gun) part += std::string(": ") + t.names[s.index];
      if (t.table == BankTable::OneTime && s.entry == 1) part += " (second entry)";
    } else {
      part = std::string(t.many) + " ";
      // Runs of consecutive numbers as ranges.
      std::vector<int> numbers;
      // After the sort equal selectors are neighbours, so both entries of one pool give a single
      // number: entries 0 and 1 of pool 3 read "one-time 3".
      for (const Slot& s : in)
        if (numbers.empty() || numbers.back() != s.index) numbers.push_back(s.index);
      // i is the start of a run and j its end. Numbers 1, 2, 3, 5, 6 give "1-3, 5, 6": a run of
      // two is listed with a comma, a dash needs three.
      for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        part += (i ? ", " : "") + std::to_string(numbers[i]) +
                (j > i ? (j == i + 1 ? ", " : "-") + std::to_string(numbers[j]) : std::string());
        i = j + 1;
      }
    }
    out += (out.empty() ? "" : "; ") + part;
  }
  return out;
}

std::string soundingName(const Slot& slot) {
  const Table& t = tableOf(slot.table);
  // A one-time sound is its name alone.
  const std::string name =
      slot.table == BankTable::OneTime ? t.names[slot.index] : std::string(t.word) + " " + t.names[slot.index];
  // A null file name must not reach std::string, so it leaves the brackets empty.
  return name + " (" + (t.files[slot.index] ? t.files[slot.index] : "") + ")";
}

}  // namespace kosound::tools
