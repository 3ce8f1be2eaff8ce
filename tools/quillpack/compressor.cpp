#include "quillpack/compressor.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "format/codec.hpp"

namespace quill {
namespace {

enum class Strategy { kGreedy, kLazy, kOptimal };

struct LevelParams {
  Strategy strategy;
  uint32_t max_chain;   // candidates examined per search (tree depth for kOptimal)
  uint32_t nice_length; // a match this long ends the search
  uint32_t lazy_limit;  // kLazy: no look-ahead once a match is this long
  uint32_t good_length; // kLazy: a quarter of the search for the look-ahead past such a match
};

constexpr LevelParams kLevels[kMaxLevel + 1] = {
    {},
    {Strategy::kGreedy, 4, 16, 0, 0},
    {Strategy::kGreedy, 8, 32, 0, 0},
    {Strategy::kGreedy, 24, 64, 0, 0},
    {Strategy::kLazy, 16, 32, 16, 8},
    {Strategy::kLazy, 32, 64, 32, 16},
    {Strategy::kLazy, 64, 128, 64, 32},
    {Strategy::kLazy, 256, 259, 259, 64},
    {Strategy::kOptimal, 16, 64, 0, 0},
    {Strategy::kOptimal, 256, 259, 0, 0},
};

// Positions that start a match leave at least 3 bytes, so they fit 16 bits with room for
// a "none" value; 16-bit links keep the chains and trees in a smaller part of the cache.
using Position = uint16_t;
constexpr Position kNone = 0xFFFF;
static_assert(kMaxPieceSize - kMinMatchLength < kNone);
constexpr unsigned kHashBits = 16;
constexpr size_t kPadding = 16;  // zeros after the data, so that comparisons read 8 bytes at a time

// --- the code ---------------------------------------------------------------------------

constexpr std::array<uint8_t, kMaxMatchLength + 1> BuildLengthSymbols() {
  std::array<uint8_t, kMaxMatchLength + 1> symbols{};
  unsigned symbol = 0;
  for (unsigned length = kMinMatchLength; length < kMaxMatchLength; ++length) {
    while (symbol + 1 < 29 && kLengthBase[symbol + 1] <= length) ++symbol;
    symbols[length] = static_cast<uint8_t>(symbol);
  }
  // 259 has a symbol of its own without extra bits; 228..258 share symbol 28.
  symbols[kMaxMatchLength] = 29;
  return symbols;
}
constexpr auto kLengthSymbol = BuildLengthSymbols();

constexpr unsigned LengthCodeBits(unsigned symbol) { return symbol <= 23 ? 7 : 8; }

constexpr std::array<uint8_t, kMaxMatchLength + 1> BuildLengthCosts() {
  std::array<uint8_t, kMaxMatchLength + 1> costs{};
  for (unsigned length = kMinMatchLength; length <= kMaxMatchLength; ++length) {
    const unsigned symbol = kLengthSymbol[length];
    costs[length] = static_cast<uint8_t>(LengthCodeBits(symbol) + kLengthExtra[symbol]);
  }
  return costs;
}
constexpr auto kLengthCost = BuildLengthCosts();

inline unsigned LiteralCost(uint8_t byte) { return byte < 144 ? 8 : 9; }

inline unsigned DistanceCode(uint32_t distance) {
  if (distance <= 4) return distance - 1;
  const uint32_t v = distance - 1;
  const unsigned top = static_cast<unsigned>(std::bit_width(v)) - 1;  // >= 2
  return 2 * top + ((v >> (top - 1)) & 1);
}

inline unsigned DistanceCost(uint32_t distance) { return 5u + kDistanceExtra[DistanceCode(distance)]; }

inline unsigned MatchCost(uint32_t length, uint32_t distance) { return kLengthCost[length] + DistanceCost(distance); }

// Most-significant bit first, as the decoder reads.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : start_(out), out_(out) {}

  // bits <= 32
  void Put(uint32_t value, unsigned bits) {
    buffer_ = (buffer_ << bits) | value;
    pending_ += bits;
    total_ += bits;
    if (pending_ >= 32) {
      pending_ -= 32;
      const uint32_t word = static_cast<uint32_t>(buffer_ >> pending_);
      for (int k = 0; k < 4; ++k) out_[k] = static_cast<uint8_t>(word >> (24 - 8 * k));
      out_ += 4;
    }
  }

  void PutLiteral(uint8_t byte) {
    if (byte < 144)
      Put(0x30u + byte, 8);
    else
      Put(0x190u + byte - 144, 9);
  }

  void PutMatch(uint32_t length, uint32_t distance) {
    const unsigned symbol = kLengthSymbol[length];
    const unsigned code_bits = LengthCodeBits(symbol);
    const uint32_t code = symbol <= 23 ? symbol : 0xC0 + symbol - 24;
    const unsigned extra = kLengthExtra[symbol];
    Put((code << extra) | (length - kLengthBase[symbol]), code_bits + extra);
    const unsigned dist_code = DistanceCode(distance);
    const unsigned dist_extra = kDistanceExtra[dist_code];
    Put((dist_code << dist_extra) | (distance - kDistanceBase[dist_code]), 5 + dist_extra);
  }

  // Writes the last partial bytes; returns the bit count.
  uint32_t Finish() {
    for (unsigned left = pending_; left > 0; left = left >= 8 ? left - 8 : 0) {
      *out_++ = left >= 8 ? static_cast<uint8_t>(buffer_ >> (left - 8)) : static_cast<uint8_t>(buffer_ << (8 - left));
    }
    pending_ = 0;
    return total_;
  }

  size_t bytes_written() const { return static_cast<size_t>(out_ - start_); }

 private:
  uint8_t* start_;
  uint8_t* out_;
  uint64_t buffer_ = 0;
  unsigned pending_ = 0;
  uint32_t total_ = 0;
};

// --- matching -----------------------------------------------------------------------------

inline uint64_t Load64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, 8);
  return value;
}

inline uint32_t Hash3(const uint8_t* p) {
  const uint32_t bytes = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
  return (bytes * 0x9E3779B1u) >> (32 - kHashBits);
}

// Length of the common prefix of a and b, known to be at least `length`, at most `limit`.
// Reads up to 7 bytes past the limit (the padding).
inline uint32_t ExtendMatch(const uint8_t* a, const uint8_t* b, uint32_t length, uint32_t limit) {
  while (length < limit) {
    const uint64_t diff = Load64(a + length) ^ Load64(b + length);
    if (diff != 0) {
      const unsigned same = std::endian::native == std::endian::little ? std::countr_zero(diff) / 8
                                                                       : std::countl_zero(diff) / 8;
      return std::min(length + same, limit);
    }
    length += 8;
  }
  return limit;
}

struct Match {
  uint32_t length = 0;
  uint32_t distance = 0;
};

}  // namespace

struct Compressor::State {
  explicit State(int level_in) : level(level_in), params(kLevels[level_in]) {}

  int level;
  LevelParams params;
  std::vector<uint8_t> data;    // the piece followed by kPadding zeros
  uint32_t size = 0;
  std::vector<Position> head;   // newest position per hash
  std::vector<Position> links;  // hash chain: older position; tree: two children per position
  uint32_t inserted = 0;        // hash chain: positions below this are linked

  // Optimal parsing: cheapest cost to reach each position and the step that reaches it.
  std::vector<uint32_t> cost;
  std::vector<uint16_t> step_length;
  std::vector<uint16_t> step_distance;
  std::vector<Match> matches;
  std::vector<Match> parse;

  void Reset(const uint8_t* input, size_t input_size);
  uint32_t Encode(std::vector<uint8_t>& out);

  // Hash chains (greedy and lazy)
  void InsertUpTo(uint32_t end);
  Match LongestMatch(uint32_t position, uint32_t to_beat, uint32_t max_chain);
  bool Worthwhile(uint32_t position, const Match& match) const;
  void ParseGreedy(BitWriter& writer);
  void ParseLazy(BitWriter& writer);

  // Binary trees (optimal)
  uint32_t TreeMatches(uint32_t position, bool record);
  void ParseOptimal(BitWriter& writer);
};

void Compressor::State::Reset(const uint8_t* input, size_t input_size) {
  size = static_cast<uint32_t>(input_size);
  data.resize(kMaxPieceSize + kPadding);
  if (input_size > 0) std::memcpy(data.data(), input, input_size);
  std::memset(data.data() + input_size, 0, kPadding);
  head.assign(size_t{1} << kHashBits, kNone);
  const size_t link_count = params.strategy == Strategy::kOptimal ? 2 * kMaxPieceSize : kMaxPieceSize;
  if (links.size() != link_count) links.resize(link_count);
  inserted = 0;
}

uint32_t Compressor::State::Encode(std::vector<uint8_t>& out) {
  // At most 9 bits per byte, plus room for the last word of the writer.
  out.resize((size_t{size} * 9 + 63) / 64 * 8 + 8);
  BitWriter writer(out.data());
  switch (params.strategy) {
    case Strategy::kGreedy: ParseGreedy(writer); break;
    case Strategy::kLazy: ParseLazy(writer); break;
    case Strategy::kOptimal: ParseOptimal(writer); break;
  }
  const uint32_t bits = writer.Finish();
  const size_t payload = (size_t{bits} + 63) / 64 * 8;
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(writer.bytes_written()), out.end(), uint8_t{0});
  out.resize(payload);
  return bits;
}

void Compressor::State::InsertUpTo(uint32_t end) {
  const uint8_t* p = data.data();
  const uint32_t last = size >= kMinMatchLength ? std::min(end, size - kMinMatchLength + 1) : 0;
  for (; inserted < last; ++inserted) {
    const uint32_t h = Hash3(p + inserted);
    links[inserted] = head[h];
    head[h] = static_cast<Position>(inserted);
  }
}

// The longest match at `position` longer than to_beat (length 0 when there is none). The
// first candidates are the nearest, so of equal lengths the cheaper distance wins.
Match Compressor::State::LongestMatch(uint32_t position, uint32_t to_beat, uint32_t max_chain) {
  InsertUpTo(position + 1);
  Match best;
  const uint32_t limit = std::min(kMaxMatchLength, size - position);
  if (limit < kMinMatchLength || to_beat >= limit) return best;
  const uint32_t nice = std::min(params.nice_length, limit);
  const uint8_t* const current = data.data() + position;
  uint32_t best_length = std::max(to_beat, kMinMatchLength - 1);
  for (uint32_t candidate = links[position]; candidate != kNone && max_chain-- > 0; candidate = links[candidate]) {
    const uint8_t* const earlier = data.data() + candidate;
    if (earlier[best_length] != current[best_length] || earlier[0] != current[0]) continue;
    const uint32_t length = ExtendMatch(earlier, current, 0, limit);
    if (length > best_length) {
      best_length = length;
      best = {length, position - candidate};
      if (length >= nice) break;
    }
  }
  return best;
}

// A match pays when it takes fewer bits than its bytes as literals (only short far
// matches fail this).
bool Compressor::State::Worthwhile(uint32_t position, const Match& match) const {
  if (match.length < kMinMatchLength) return false;
  if (match.length > 3) return true;
  const uint8_t* p = data.data() + position;
  return MatchCost(match.length, match.distance) < LiteralCost(p[0]) + LiteralCost(p[1]) + LiteralCost(p[2]);
}

void Compressor::State::ParseGreedy(BitWriter& writer) {
  const uint8_t* p = data.data();
  uint32_t position = 0;
  while (position < size) {
    const Match match = LongestMatch(position, 0, params.max_chain);
    if (Worthwhile(position, match)) {
      writer.PutMatch(match.length, match.distance);
      position += match.length;
    } else {
      writer.PutLiteral(p[position++]);
    }
  }
}

void Compressor::State::ParseLazy(BitWriter& writer) {
  const uint8_t* p = data.data();
  uint32_t position = 0;
  while (position < size) {
    Match match = LongestMatch(position, 0, params.max_chain);
    if (!Worthwhile(position, match)) {
      writer.PutLiteral(p[position++]);
      continue;
    }
    // While the match starting one byte later is longer, emit a literal and take it.
    while (match.length < params.lazy_limit && position + 1 < size) {
      const uint32_t chain = match.length >= params.good_length ? params.max_chain / 4 : params.max_chain;
      const Match next = LongestMatch(position + 1, match.length, chain);
      if (next.length <= match.length) break;
      writer.PutLiteral(p[position++]);
      match = next;
    }
    writer.PutMatch(match.length, match.distance);
    position += match.length;
  }
}

// Inserts `position` into the binary tree of its hash and, when `record` is set, appends
// to `matches` every match longer than the previous one met on the way (so lengths rise).
// Returns the longest length found. The tree of a hash orders its positions by the
// strings that start there; the search walks down it like an insertion and re-links the
// two sides below the new root.
uint32_t Compressor::State::TreeMatches(uint32_t position, bool record) {
  const uint32_t limit = std::min(kMaxMatchLength, size - position);
  if (limit < kMinMatchLength) return 0;
  const uint32_t nice = std::min(params.nice_length, limit);
  const uint8_t* const current = data.data() + position;
  Position* const children = links.data();

  const uint32_t h = Hash3(current);
  uint32_t node = head[h];
  head[h] = static_cast<Position>(position);
  Position* pending_less = &children[2 * position];
  Position* pending_greater = &children[2 * position + 1];
  if (node == kNone) {
    *pending_less = *pending_greater = kNone;
    return 0;
  }

  uint32_t best = kMinMatchLength - 1;
  uint32_t less_length = 0, greater_length = 0, length = 0;
  uint32_t depth = params.max_chain;
  for (;;) {
    const uint8_t* const earlier = data.data() + node;
    if (earlier[length] == current[length]) {
      length = ExtendMatch(earlier, current, length + 1, limit);
      if (length > best) {
        best = length;
        if (record) matches.push_back({length, position - node});
      }
      if (length >= nice) {
        *pending_less = children[2 * node];
        *pending_greater = children[2 * node + 1];
        return best;
      }
    }
    if (earlier[length] < current[length]) {
      *pending_less = static_cast<Position>(node);
      pending_less = &children[2 * node + 1];
      node = *pending_less;
      less_length = length;
      length = std::min(length, greater_length);
    } else {
      *pending_greater = static_cast<Position>(node);
      pending_greater = &children[2 * node];
      node = *pending_greater;
      greater_length = length;
      length = std::min(length, less_length);
    }
    if (node == kNone || --depth == 0) {
      *pending_less = *pending_greater = kNone;
      return best >= kMinMatchLength ? best : 0;
    }
  }
}

// Shortest path over the positions of the piece: every position is reached by a literal
// from the one before or by a match from an earlier one, at its exact cost in bits.
void Compressor::State::ParseOptimal(BitWriter& writer) {
  const uint8_t* p = data.data();
  cost.assign(size_t{size} + 1, std::numeric_limits<uint32_t>::max());
  step_length.resize(size_t{size} + 1);
  step_distance.resize(size_t{size} + 1);
  cost[0] = 0;
  uint32_t skip = 0;
  for (uint32_t position = 0; position < size; ++position) {
    const uint32_t here = cost[position];
    const uint32_t literal = here + LiteralCost(p[position]);
    if (literal < cost[position + 1]) {
      cost[position + 1] = literal;
      step_length[position + 1] = 1;
    }
    if (skip > 0) {
      // Inside a match of nice length: keep the tree up to date, look for nothing.
      TreeMatches(position, false);
      --skip;
      continue;
    }
    matches.clear();
    const uint32_t longest = TreeMatches(position, true);
    uint32_t length = kMinMatchLength;
    for (const Match& match : matches) {
      const uint32_t base = here + DistanceCost(match.distance);
      for (; length <= match.length; ++length) {
        const uint32_t total = base + kLengthCost[length];
        if (total < cost[position + length]) {
          cost[position + length] = total;
          step_length[position + length] = static_cast<uint16_t>(length);
          step_distance[position + length] = static_cast<uint16_t>(match.distance);
        }
      }
    }
    if (longest >= params.nice_length) skip = longest - 1;
  }

  parse.clear();
  for (uint32_t position = size; position > 0;) {
    const uint32_t length = step_length[position];
    parse.push_back({length, length == 1 ? 0u : step_distance[position]});
    position -= length;
  }
  uint32_t position = 0;
  for (auto it = parse.rbegin(); it != parse.rend(); ++it) {
    if (it->length == 1)
      writer.PutLiteral(p[position]);
    else
      writer.PutMatch(it->length, it->distance);
    position += it->length;
  }
}

Compressor::Compressor(int level) {
  if (level < kMinLevel || level > kMaxLevel) throw std::invalid_argument("compression level must be 1 to 9");
  state_ = std::make_unique<State>(level);
}

Compressor::~Compressor() = default;
Compressor::Compressor(Compressor&&) noexcept = default;
Compressor& Compressor::operator=(Compressor&&) noexcept = default;

int Compressor::level() const { return state_->level; }

uint32_t Compressor::Compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  if (size > kMaxPieceSize) throw std::length_error("a piece holds at most 65,536 bytes");
  state_->Reset(data, size);
  return state_->Encode(out);
}

uint32_t CompressPiece(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out) {
  Compressor compressor(level);
  return compressor.Compress(data, size, out);
}

}  // namespace quill
