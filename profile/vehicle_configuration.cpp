// Reads the configuration file as bytes, the same on every platform: a CR
// directly before LF is dropped, a 0x1A byte ends the file, a lone CR is data.
#include "profile/vehicle_configuration.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "state/numeric.h"

namespace kosound {

const ConfigWord kEngineWords[4] = {{"TURBOPROP", 4}, {"HELICOPTER", 5}, {"CAR", 6}, {"SHIP", 7}};
const ConfigWord kGunWords[4] = {{"GUN2", 2}, {"GUN3", 3}, {"GUNWW2", 4}, {"CANNON", 5}};

namespace {

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string> tokenize(const std::string& line) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// Reads the file's lines, each without its LF and a CR before it, within the
// bounds: a 0x1A byte ends the file, and so does the byte bound (the line it
// cuts is reported as cut, not read); a line over the line bound is read to
// its end but not kept.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}

  // False at the end. tooLong: the line was longer than the bound, and line
  // holds none of it.
  bool next(std::string& line, std::size_t& length, bool& tooLong) {
    line.clear();
    length = 0;
    tooLong = false;
    if (ended_) return false;
    bool any = false;
    int c;
    while ((c = get()) != EOF) {
      if (c == 0x1A) {
        ended_ = true;
        return any && bounded(line, length, tooLong);
      }
      any = true;
      if (c == '\n') {
        if (lastWasCr_) --length;
        if (!tooLong && lastWasCr_) line.pop_back();
        lastWasCr_ = false;
        return bounded(line, length, tooLong);
      }
      ++length;
      lastWasCr_ = c == '\r';
      if (tooLong) continue;
      line.push_back(static_cast<char>(c));
      if (line.size() > kConfigLineBytesMax + 1) {  // + 1: a CR before the LF is not counted
        tooLong = true;
        std::string().swap(line);
      }
    }
    ended_ = true;
    if (cut_) return false;  // the line the bound cut is not read
    return any && bounded(line, length, tooLong);
  }

  // The byte bound stopped the reading inside a line.
  bool cut() const { return cut_; }

 private:
  int get() {
    if (read_ == kConfigurationBytesMax) {
      if (take() != EOF) cut_ = true;
      return EOF;
    }
    const int c = take();
    if (c != EOF) ++read_;
    return c;
  }

  // A byte of the file, read a block at a time (a locked call a byte was a
  // twentieth of an initialization).
  int take() {
    if (at_ == held_) {
      at_ = 0;
      held_ = std::fread(block_, 1, sizeof block_, file_);
      if (held_ == 0) return EOF;
    }
    return static_cast<unsigned char>(block_[at_++]);
  }

  static bool bounded(std::string& line, std::size_t length, bool& tooLong) {
    if (length > kConfigLineBytesMax) {
      tooLong = true;
      std::string().swap(line);
    }
    return true;
  }

  std::FILE* file_;
  char block_[4096];
  std::size_t at_ = 0, held_ = 0;
  std::size_t read_ = 0;
  bool ended_ = false;
  bool cut_ = false;
  bool lastWasCr_ = false;
};

const ConfigWord* findWord(const ConfigWord (&words)[4], const std::string& token) {
  for (const ConfigWord& w : words)
    if (token == w.word) return &w;
  return nullptr;
}

// The power of ten of the leading digit of the decimal number in
// text[begin, end) (digits, an optional point and digits, an optional
// exponent): 2 for "123.4", -3 for "0.00123", 10 for "1e10". Bounded, so
// that no exponent can overflow it; a number of zeros only gives the bound's
// negative.
long decimalMagnitude(const std::string& text, std::size_t begin, std::size_t end) {
  constexpr long kBound = 1000000;
  long integerDigits = 0;  // significant digits before the point
  long leadingZeros = 0;   // zeros after the point before the first other digit
  bool seenNonZero = false;
  bool afterPoint = false;
  std::size_t i = begin;
  for (; i < end && (isDigit(text[i]) || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      afterPoint = true;
      continue;
    }
    if (text[i] != '0') seenNonZero = true;
    if (!afterPoint) {
      if (seenNonZero && integerDigits < kBound) ++integerDigits;
    } else if (!seenNonZero && leadingZeros < kBound) {
      ++leadingZeros;
    }
  }
  if (!seenNonZero) return -kBound;
  long exponent = 0;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < end && isDigit(text[i]); ++i)
      if (exponent < kBound) exponent = exponent * 10 + (text[i] - '0');
    if (negative) exponent = -exponent;
  }
  const long lead = integerDigits > 0 ? integerDigits - 1 : -(leadingZeros + 1);
  return lead + exponent;
}

}  // namespace

std::int32_t parseConfigInteger(const std::string& token) {
  std::size_t i = 0;
  while (i < token.size() && isCSpace(token[i])) ++i;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  std::int64_t value = 0;
  for (; i < token.size() && isDigit(token[i]); ++i) {
    value = value * 10 + (token[i] - '0');
    if (value > 2147483648LL) value = 2147483648LL;  // saturates below
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::int32_t parseIntervalMs(const std::string& token) {
  // The decimal prefix: [sign] digits [. digits] [e [sign] digits]. No hex, no
  // inf or nan: those read as no number, that is 0.
  std::size_t i = 0;
  while (i < token.size() && isCSpace(token[i])) ++i;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  const std::size_t start = i;
  std::size_t digits = 0;
  while (i < token.size() && isDigit(token[i])) ++i, ++digits;
  if (i < token.size() && token[i] == '.') {
    ++i;
    while (i < token.size() && isDigit(token[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < token.size() && (token[j] == '+' || token[j] == '-')) ++j;
    if (j < token.size() && isDigit(token[j])) {
      while (j < token.size() && isDigit(token[j])) ++j;
      i = j;
    }
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(token.data() + start, token.data() + i, value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: which, the number's decimal
    // magnitude says, not the exponent's sign alone ("0.000...1" has none,
    // and a long run of digits can outweigh a negative one).
    value = decimalMagnitude(token, start, i) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    value = 0.0;
  }
  if (negative) value = -value;
  return truncateToInt32(value * 1000.0);
}

std::string upperCaseName(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return name;
}

void readVehicleConfiguration(const char* path, VehicleProfileTables& tables, std::int32_t& jetAverageLength,
                              ConfigReport* report) {
  const platform::RegularFile opened = platform::openRegularFile(path);
  if (report) report->refusal = opened.refusal;
  if (opened.file == nullptr) return;
  if (report) {
    report->opened = true;
    report->fileSize = opened.size;
  }
  LineReader reader(opened.file);
  std::string line;
  std::size_t length = 0;
  bool tooLong = false;
  int number = 0;
  while (reader.next(line, length, tooLong)) {
    ++number;
    ConfigLine info;
    info.number = number;
    info.length = length;
    if (tooLong) {
      info.kind = ConfigLineKind::TooLong;
      if (report) report->add(std::move(info));
      continue;
    }
    std::vector<std::string> tokens = tokenize(line);
    if (tokens.empty()) {
      if (report) report->add(std::move(info));
      continue;
    }
    const std::string& keyword = tokens[0];
    if (keyword == "JETMOVEAVE") {
      if (tokens.size() < 2) {
        info.kind = ConfigLineKind::TooFewTokens;
      } else {
        info.kind = ConfigLineKind::JetAverage;
        jetAverageLength = info.jetAverageLength = parseConfigInteger(tokens[1]);
      }
    } else if (keyword == "ENGINETYPE" || keyword == "MACHINEGUN") {
      const bool engine = keyword == "ENGINETYPE";
      if (tokens.size() < 3) {
        info.kind = ConfigLineKind::TooFewTokens;
      } else {
        info.name = upperCaseName(tokens[2]);
        const ConfigWord* word = findWord(engine ? kEngineWords : kGunWords, tokens[1]);
        if (word != nullptr) {
          info.type = word->type;
          auto& set = engine ? tables.engineTypeVehicles[word->type] : tables.gunTypeVehicles[word->type];
          info.alreadyInSet = !set.insert(info.name).second;
          info.kind = engine ? ConfigLineKind::EngineType : ConfigLineKind::MachineGun;
        } else {
          info.kind = engine ? ConfigLineKind::EngineWordUnknown : ConfigLineKind::GunWordUnknown;
        }
        if (!engine && tokens.size() >= 4) {
          info.hasInterval = true;
          info.intervalMs = parseIntervalMs(tokens[3]);
          info.intervalKept = tables.gunIntervalByVehicle.emplace(info.name, info.intervalMs).second;
        }
      }
    } else {
      info.kind = ConfigLineKind::NotKeyword;
    }
    if (report) {
      info.tokens = std::move(tokens);
      report->add(std::move(info));
    }
  }
  if (report && reader.cut()) report->cutAtLine = number + 1;
  std::fclose(opened.file);
}

}  // namespace kosound
