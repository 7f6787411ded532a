// A slot of the bank as every tool names it: its table, its selector and,
// in a one-time pool, its entry; its names in words and the tables' words
// (the JSON's and the page's) in this one place.
#pragma once

#include <string>
#include <vector>

#include "audio/sound_bank.h"

namespace kosound::tools {

struct Slot {
  BankTable table = BankTable::Engine;
  int index = 0;  // selector
  int entry = 0;  // a one-time pool's entry (0 master, 1 second entry); 0 for slots
  bool operator==(const Slot& o) const { return table == o.table && index == o.index && entry == o.entry; }
  // The same selector of the same table, whatever the entry.
  bool sameSelector(const Slot& o) const { return table == o.table && index == o.index; }
};

// "engine", "gun", "alarm", "oneTime": the tables' words in the JSON and on
// the page.
const char* tableWord(BankTable table);
// A slot from the page's words, selector 1 to the table's last; false with
// a reason when they name none.
bool parseSlot(const std::string& table, const std::string& index, Slot& slot, std::string& reason);

// A slot on a report's line: "engine 4 (turboprop)", "gun 3",
// "alarm 2 (warning)", "one-time 3 (gearup) second entry".
std::string slotName(const Slot& slot);
// The slots that play one file, in words: a table's one slot by its name
// ("alarm 2: warning"), several by their numbers ("guns 1-5", "one-time 3, 6").
std::string slotsInWords(std::vector<Slot> slots);
// A slot that sounds in a flight, with the file the plug-in names for it:
// "engine jet (sound/engine.wav)", "gun WW2 (sound/gun4.wav)", "gearup (...)".
std::string soundingName(const Slot& slot);

}  // namespace kosound::tools
