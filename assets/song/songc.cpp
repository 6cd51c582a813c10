// songc: compiles the song's text source (instruments with named parameters, patterns as rows of
// notes) into an HSC-Tracker module. Run at build time: songc SOURCE OUTPUT.
// Any fault in the source stops the build with the file, line and what is wrong.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Module layout: 128 instrument records, the order list, then the patterns.
constexpr int kInstrumentCount = 128;
constexpr int kInstrumentBytes = 12;
constexpr int kOrderEntries = 51;
constexpr int kRows = 64;
constexpr int kChannels = 9;
constexpr int kPatternBytes = kRows * kChannels * 2;
constexpr int kMaxPatterns = 50;
constexpr uint8_t kOrderEnd = 0xFF;  // back to the first order position
constexpr uint8_t kKeyOff = 0x7F;    // note byte that releases the channel's note
constexpr uint8_t kSetInstrument = 0x80;  // note byte flag: the effect byte is an instrument

// Byte offsets inside one instrument record, as the player writes them to the chip.
enum InstrumentByte {
  kCarChar = 0, kModChar = 1,      // 20h+op: tremolo, vibrato, sustained, ksr, multiplier
  kCarLevel = 2, kModLevel = 3,    // 40h+op: key scaling (stored in the module's own order), level
  kCarAttackDecay = 4, kModAttackDecay = 5,      // 60h+op
  kCarSustainRelease = 6, kModSustainRelease = 7,  // 80h+op
  kFeedbackConnection = 8,         // C0h+ch
  kCarWave = 9, kModWave = 10,     // E0h+op
  kFinetune = 11,                  // high nibble, added to the channel's frequency number
};

struct Source {
  std::string path;
  int line = 0;
};

[[noreturn]] void Fail(const Source& src, const std::string& what) {
  std::fprintf(stderr, "%s:%d: %s\n", src.path.c_str(), src.line, what.c_str());
  std::exit(1);
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

int ParseNumber(const Source& src, const std::string& text, int lo, int hi, const std::string& what,
                int base = 10) {
  size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used, base);
  } catch (...) {
    used = 0;
  }
  if (used != text.size() || text.empty()) Fail(src, what + ": '" + text + "' is not a number");
  if (value < lo || value > hi)
    Fail(src, what + ": " + text + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
  return value;
}

// "name=value" pairs; every name in `names` must appear once, and no other.
std::map<std::string, int> ParseSettings(const Source& src, const std::vector<std::string>& words,
                                         size_t first,
                                         const std::map<std::string, std::pair<int, int>>& names) {
  std::map<std::string, int> values;
  for (size_t i = first; i < words.size(); ++i) {
    size_t eq = words[i].find('=');
    if (eq == std::string::npos) Fail(src, "expected name=value, found '" + words[i] + "'");
    std::string name = words[i].substr(0, eq);
    std::string text = words[i].substr(eq + 1);
    auto range = names.find(name);
    if (range == names.end()) Fail(src, "unknown setting '" + name + "'");
    if (values.count(name)) Fail(src, "setting '" + name + "' given twice");
    if (name == "connection") {
      if (text == "fm") values[name] = 0;
      else if (text == "additive") values[name] = 1;
      else Fail(src, "connection must be fm or additive, not '" + text + "'");
    } else {
      values[name] = ParseNumber(src, text, range->second.first, range->second.second, name);
    }
  }
  for (const auto& [name, range] : names)
    if (!values.count(name)) Fail(src, "setting '" + name + "' is missing");
  return values;
}

const std::map<std::string, std::pair<int, int>> kOperatorSettings = {
    {"mult", {0, 15}},    {"level", {0, 63}},   {"ksl", {0, 3}},       {"attack", {0, 15}},
    {"decay", {0, 15}},   {"sustain", {0, 15}}, {"release", {0, 15}},  {"wave", {0, 3}},
    {"sustained", {0, 1}}, {"vibrato", {0, 1}}, {"tremolo", {0, 1}},   {"ksr", {0, 1}},
};
const std::map<std::string, std::pair<int, int>> kVoiceSettings = {
    {"feedback", {0, 7}}, {"connection", {0, 1}}, {"finetune", {0, 15}},
};

// Writes one operator's settings into its four register bytes of the record.
void PutOperator(uint8_t* record, bool carrier, const std::map<std::string, int>& v) {
  uint8_t character = uint8_t(v.at("tremolo") << 7 | v.at("vibrato") << 6 |
                              v.at("sustained") << 5 | v.at("ksr") << 4 | v.at("mult"));
  // The chip's key-scaling field is bits 7-6. The module stores bit 7 XORed with bit 6, and
  // the loader undoes it (byte ^= (byte & 40h) << 1), so store it the same way.
  int ksl = v.at("ksl");
  int stored_ksl = (((ksl >> 1) ^ ksl) & 1) << 1 | (ksl & 1);
  uint8_t level = uint8_t(stored_ksl << 6 | v.at("level"));
  record[carrier ? kCarChar : kModChar] = character;
  record[carrier ? kCarLevel : kModLevel] = level;
  record[carrier ? kCarAttackDecay : kModAttackDecay] = uint8_t(v.at("attack") << 4 | v.at("decay"));
  record[carrier ? kCarSustainRelease : kModSustainRelease] =
      uint8_t(v.at("sustain") << 4 | v.at("release"));
  record[carrier ? kCarWave : kModWave] = uint8_t(v.at("wave"));
}

// One pattern cell: "---" nothing, "===" key off, "C-4" / "C#4" a note, "I05" an instrument
// change (hex), each optionally followed by "+XY", a hex effect byte.
std::array<uint8_t, 2> ParseCell(const Source& src, const std::string& cell) {
  std::string head = cell.substr(0, cell.find('+'));
  uint8_t note = 0;
  uint8_t effect = 0;
  static const std::map<std::string, int> kNames = {
      {"C-", 0}, {"C#", 1}, {"D-", 2}, {"D#", 3}, {"E-", 4}, {"F-", 5},
      {"F#", 6}, {"G-", 7}, {"G#", 8}, {"A-", 9}, {"A#", 10}, {"B-", 11}};
  if (head == "---") {
  } else if (head == "===") {
    note = kKeyOff;
  } else if (head.size() == 3 && head[0] == 'I') {
    note = kSetInstrument;
    effect = uint8_t(ParseNumber(src, head.substr(1), 0, kInstrumentCount - 1, "instrument", 16));
  } else if (head.size() == 3 && kNames.count(head.substr(0, 2)) && head[2] >= '0' && head[2] <= '9') {
    // Note byte n plays octave block (n-1)/12 at the (n-1)%12-th entry of a table that starts
    // at C sharp, so 12 * octave + semitone lands on the named pitch. Blocks stop at 7.
    int value = 12 * (head[2] - '0') + kNames.at(head.substr(0, 2));
    if (value < 1 || value > 96) Fail(src, "note " + head + " is outside C#0..C-8");
    note = uint8_t(value);
  } else {
    Fail(src, "cannot read cell '" + cell + "'");
  }
  size_t plus = cell.find('+');
  if (plus != std::string::npos) {
    if (note & kSetInstrument) Fail(src, "an instrument change carries no effect: '" + cell + "'");
    effect = uint8_t(ParseNumber(src, cell.substr(plus + 1), 0, 255, "effect", 16));
  }
  return {note, effect};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: songc SOURCE OUTPUT\n");
    return 2;
  }
  Source src{argv[1], 0};
  std::ifstream in(src.path);
  if (!in) Fail(src, "cannot open");

  std::vector<uint8_t> instruments(kInstrumentCount * kInstrumentBytes, 0);
  std::vector<bool> instrument_done(kInstrumentCount, false);
  std::vector<uint8_t> order;
  std::vector<std::vector<uint8_t>> patterns;

  int instrument = -1;                 // the instrument whose lines follow
  bool have_modulator = false, have_carrier = false, have_voice = false;
  int pattern = -1;                    // the pattern whose rows follow
  int next_row = 0;

  auto finish_instrument = [&]() {
    if (instrument >= 0 && !(have_modulator && have_carrier && have_voice))
      Fail(src, "instrument " + std::to_string(instrument) + " needs modulator, carrier and voice lines");
    instrument = -1;
  };
  auto finish_pattern = [&]() {
    if (pattern >= 0 && next_row != kRows)
      Fail(src, "pattern " + std::to_string(pattern) + " has " + std::to_string(next_row) + " rows, not 64");
    pattern = -1;
  };

  for (std::string line; std::getline(in, line);) {
    ++src.line;
    // A comment runs from a '#' that starts a word to the end of the line ("G#3" is a note).
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
        line.resize(i);
        break;
      }
    std::vector<std::string> w = Words(line);
    if (w.empty()) continue;

    if (w[0] == "instrument") {
      finish_instrument();
      finish_pattern();
      if (w.size() != 3) Fail(src, "expected: instrument NUMBER NAME");
      instrument = ParseNumber(src, w[1], 0, kInstrumentCount - 1, "instrument number");
      if (instrument_done[instrument]) Fail(src, "instrument " + w[1] + " defined twice");
      instrument_done[instrument] = true;
      have_modulator = have_carrier = have_voice = false;
    } else if (w[0] == "modulator" || w[0] == "carrier") {
      if (instrument < 0) Fail(src, w[0] + " outside an instrument");
      bool carrier = w[0] == "carrier";
      bool& seen = carrier ? have_carrier : have_modulator;
      if (seen) Fail(src, w[0] + " given twice");
      seen = true;
      PutOperator(&instruments[instrument * kInstrumentBytes], carrier,
                  ParseSettings(src, w, 1, kOperatorSettings));
    } else if (w[0] == "voice") {
      if (instrument < 0) Fail(src, "voice outside an instrument");
      if (have_voice) Fail(src, "voice given twice");
      have_voice = true;
      auto v = ParseSettings(src, w, 1, kVoiceSettings);
      uint8_t* record = &instruments[instrument * kInstrumentBytes];
      record[kFeedbackConnection] = uint8_t(v.at("feedback") << 1 | v.at("connection"));
      record[kFinetune] = uint8_t(v.at("finetune") << 4);
    } else if (w[0] == "order") {
      finish_instrument();
      finish_pattern();
      if (!order.empty()) Fail(src, "order given twice");
      if (w.size() < 2 || w.size() > kOrderEntries) Fail(src, "order needs 1 to 50 positions");
      for (size_t i = 1; i < w.size(); ++i)
        order.push_back(uint8_t(ParseNumber(src, w[i], 0, kMaxPatterns - 1, "order entry")));
    } else if (w[0] == "pattern") {
      finish_instrument();
      finish_pattern();
      if (w.size() != 2) Fail(src, "expected: pattern NUMBER");
      pattern = ParseNumber(src, w[1], 0, kMaxPatterns - 1, "pattern number");
      if (pattern != int(patterns.size()))
        Fail(src, "patterns must come in order; expected pattern " + std::to_string(patterns.size()));
      patterns.emplace_back(kPatternBytes, 0);
      next_row = 0;
    } else if (pattern >= 0) {
      int row = ParseNumber(src, w[0], 0, kRows - 1, "row number");
      if (row != next_row) Fail(src, "expected row " + std::to_string(next_row) + ", found " + w[0]);
      if (w.size() != kChannels + 1)
        Fail(src, "row " + w[0] + " has " + std::to_string(w.size() - 1) + " cells, not 9");
      for (int ch = 0; ch < kChannels; ++ch) {
        auto cell = ParseCell(src, w[ch + 1]);
        patterns[pattern][(row * kChannels + ch) * 2] = cell[0];
        patterns[pattern][(row * kChannels + ch) * 2 + 1] = cell[1];
      }
      ++next_row;
    } else {
      Fail(src, "unexpected '" + w[0] + "'");
    }
  }
  finish_instrument();
  finish_pattern();
  if (order.empty()) Fail(src, "no order line");
  if (patterns.empty()) Fail(src, "no patterns");
  for (uint8_t p : order)
    if (p >= patterns.size()) Fail(src, "order plays pattern " + std::to_string(p) + ", which is not defined");

  std::vector<uint8_t> module = instruments;
  for (int i = 0; i < kOrderEntries; ++i) module.push_back(i < int(order.size()) ? order[i] : kOrderEnd);
  for (const auto& p : patterns) module.insert(module.end(), p.begin(), p.end());

  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size()));
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
